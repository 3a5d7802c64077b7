/*
 * Computes angles, distances, clamps and roundings purely from the arguments, with zero, NaN and
 * out-of-range input given chosen results. The integer conversions test the range before they
 * cast, because casting a double that does not fit is undefined in C++.
 */
#include "script/geometry.h"

#include <cmath>
#include <limits>

namespace qh {
namespace {

constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPow52 = 4503599627370496.0;
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;
constexpr std::int64_t kMinInteger = std::numeric_limits<std::int64_t>::min();

// Truncation; values outside [-2^63, 2^63), infinities and NaN give the minimum.
std::int64_t truncateToInt64(double x) {
  // Written as a negated range test so that NaN, which fails both comparisons, also takes this
  // exit.
  if (!(x >= -kTwoPow63 && x < kTwoPow63)) return kMinInteger;
  return static_cast<std::int64_t>(x);
}

}  // namespace

double getAngle(double x, double y) {
  // On the horizontal axis a negative x gives pi; otherwise a zero y is returned as it is and a
  // NaN y gives 0.
  if (y == 0 || std::isnan(y)) {
    if (x < 0) return kPi;
    return std::isnan(y) ? 0.0 : y;
  }
  if (x == 0 || std::isnan(x)) return y < 0 ? kThreeHalfPi : kHalfPi;
  const double angle = std::atan2(y, x);
  return angle < 0 ? angle + kTwoPi : angle;
}

// remainder takes the nearest whole number of turns away: from 0.1 to 6.2 the raw 6.1 becomes
// about -0.18, the short way round.
double angleDifference(double a, double b) { return std::remainder(b - a, kTwoPi); }

double normalizeSignedAngle(double angle) { return std::remainder(angle, kTwoPi); }

double normalizeUnsignedAngle(double angle) { return std::remainder(angle, kTwoPi) + kPi; }

double pointLineDistance(double px, double py, double lx, double ly, double angle) {
  // Cross product with the line's unit direction, so the sign tells the side: at angle 0 through
  // (0, 0), the point (3, 2) gives 2.
  return std::cos(angle) * (py - ly) - std::sin(angle) * (px - lx);
}

double clip(double min, double value, double max) {
  if (value < min) return min;
  if (max < value) return max;
  return value;
}

double clipExcludeTop(double min, double value, double max) {
  if (value < min) return min;
  const double top = std::nextafter(max, -std::numeric_limits<double>::infinity());
  return value < top ? value : top;
}

bool pointIsInBox(double px, double py, double x1, double y1, double x2, double y2) {
  const bool outsideX = (px < x1 && px < x2) || (px > x1 && px > x2);
  const bool outsideY = (py < y1 && py < y2) || (py > y1 && py > y2);
  return !outsideX && !outsideY;
}

double nextPowerOf2(double x) {
  if (std::fabs(x) < kTwoPow52) x = std::ceil(x);
  // Only the low 32 bits count: 2^32 + 5 is treated as 5 and gives 8.
  auto n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncateToInt64(x)));
  if (n == 0) return 1.0;
  if (n > 2147483648u) return kTwoPow31;
  // Subtracting first keeps exact powers: 8 becomes 7 and returns to 8, while 5 becomes 4, fills
  // to 7 and gives 8.
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return static_cast<double>(n + 1u);
}

std::int64_t roundToInteger(double x) {
  // Adding 0.5 to this largest double below one half rounds up to 1.0, so floor would wrongly give
  // 1.
  if (x == 0.49999999999999994 || std::isnan(x)) return 0;
  // From 2^52 on every double is an integer, and adding 0.5 would round to even.
  const double y = std::fabs(x) >= kTwoPow52 ? x : std::floor(x + 0.5);
  if (y >= kTwoPow63) {
    // Read as unsigned and taken as signed; at and above 2^64 (and +inf), 0.
    if (y >= kTwoPow64) return 0;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(y));
  }
  if (y < -kTwoPow63) return kMinInteger;
  return static_cast<std::int64_t>(y);
}

}  // namespace qh
