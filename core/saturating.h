#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qh {

// a + b clamped to [low, high], without overflow for any a and b.
inline std::int64_t addClamped(std::int64_t a, std::int64_t b, std::int64_t low,
                               std::int64_t high) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? high : low;
  return sum < low ? low : (sum > high ? high : sum);
}

// A double as an integer type: NaN gives 0, values beyond the type its limit,
// the rest truncated toward zero.
template <typename Integer>
inline Integer saturatingCast(double value) {
  if (std::isnan(value)) return 0;
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

}  // namespace qh
