#pragma once

// Numeric helpers for 2D game logic behind the geometry globals. None raises
// and none keeps state; angles are in radians.

#include <cstdint>

namespace qh {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kThreeHalfPi = 4.71238898038469;

// The direction of (x, y) in [0, 2pi]: atan2, plus 2pi when negative.
double getAngle(double x, double y);
// The signed turn from a to b, in [-pi, pi].
double angleDifference(double a, double b);
double normalizeSignedAngle(double angle);
// remainder(angle, 2pi) + pi: half a turn from the input, in [0, 2pi].
double normalizeUnsignedAngle(double angle);
double pointLineDistance(double px, double py, double lx, double ly, double angle);
double clip(double min, double value, double max);
// Like clip, but never max itself: at most the largest double below it.
double clipExcludeTop(double min, double value, double max);
// Edges included, corners in either order; NaN never puts the point outside.
bool pointIsInBox(double px, double py, double x1, double y1, double x2, double y2);
// The smallest power of two not below x, from x's low 32 bits once rounded up.
double nextPowerOf2(double x);
// floor(x + 0.5) as a 64-bit integer, with the conversions coded as ranges.
std::int64_t roundToInteger(double x);

}  // namespace qh
