#pragma once

#include <cstdint>

namespace qh {

// Uniform 32-bit numbers from one Mersenne twister, seeded from the system's
// random device at the first call. Safe from any thread; each output goes to
// exactly one caller.
std::uint32_t randomU32();

}  // namespace qh
