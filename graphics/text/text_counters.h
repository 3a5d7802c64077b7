#pragma once

// Counters for tests and benchmarks.

#include <cstdint>

namespace qh {

// Outline bakes since process start (each one renders and uploads a text).
std::int64_t outlineBakeCount();

}  // namespace qh
