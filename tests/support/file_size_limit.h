#pragma once

#include <cstdint>

namespace qh::test {

// Limits the size of every file this process writes, so that a write past it
// fails (with the signal it raises on Linux ignored). False where the system
// has no such limit (Windows).
bool limitFileSizeOfThisProcess(std::uint64_t bytes);

}  // namespace qh::test
