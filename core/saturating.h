#pragma once

#include <cstdint>

namespace qh {

// a + b clamped to [low, high], without overflow for any a and b.
inline std::int64_t addClamped(std::int64_t a, std::int64_t b, std::int64_t low,
                               std::int64_t high) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? high : low;
  return sum < low ? low : (sum > high ? high : sum);
}

}  // namespace qh
