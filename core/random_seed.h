#pragma once

// For tests only: restarts the generator behind randomU32 from a known seed.

#include <cstdint>

namespace qh {

void seedRandomU32(std::uint32_t seed);

}  // namespace qh
