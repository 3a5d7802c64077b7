/*
 * Changes transform entries and dyes in place and computes clipped rectangles and game sizes,
 * keeping no state between calls. The functions that mix several numbers copy the old values
 * first, because each result needs inputs that an earlier assignment would have overwritten.
 */
#include "graphics/drawing/draw_state.h"

#include <algorithm>
#include <cmath>

#include "core/saturating.h"

namespace qh {

// A quarter turn (c = 0, s = 1) of the identity gives x axis (0, 1) and y axis (-1, 0).
void rotateTransform(double* e, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double x0 = e[0], x1 = e[1], y0 = e[3], y1 = e[4];
  e[0] = c * x0 + s * y0;
  e[1] = c * x1 + s * y1;
  e[3] = c * y0 - s * x0;
  e[4] = c * y1 - s * x1;
}

// From the identity with kx = ky = 1 both axes become (1, 1); using the new y axis for x would
// give (2, 1).
void shearTransform(double* e, double kx, double ky) {
  const double x0 = e[0], x1 = e[1], y0 = e[3], y1 = e[4];
  e[3] = y0 + kx * x0;
  e[4] = y1 + kx * x1;
  e[0] = x0 + ky * y0;
  e[1] = x1 + ky * y1;
}

void opacifyDye(Dye& dye, float x) {
  for (float& n : dye.rows) n *= x;
}

namespace {

// Applies `f` to each of the five rows as a colour (r, g, b, a).
template <typename F>
void eachRow(Dye& dye, F f) {
  for (int row = 0; row < 4; ++row) f(dye.rows.data() + row * 4);
  f(dye.offset.data());
}

}  // namespace

void saturateDye(Dye& dye, float s) {
  // The three weights add up to 1, so greys stay as they are. s = 1 changes nothing; s = 0 turns
  // (1, 0, 0) into 0.2126 in all three channels.
  const float t = 1 - s;
  const float lr = t * 0.2126f, lg = t * 0.7152f, lb = t * 0.0722f;
  eachRow(dye, [&](float* c) {
    const float r = c[0], g = c[1], b = c[2];
    c[0] = r * (lr + s) + g * lg + b * lb;
    c[1] = r * lr + g * (lg + s) + b * lb;
    c[2] = r * lr + g * lg + b * (lb + s);
  });
}

void shiftDye(Dye& dye, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // Each output's factors sum to c + 3k = 1, which keeps greys. At a third of a turn k = q = 0.5
  // and c + k = 0, so red becomes green.
  const float k = (1 - c) * 0.33333334f, q = s * 0.57735026f;
  eachRow(dye, [&](float* v) {
    const float r = v[0], g = v[1], b = v[2];
    v[0] = (c + k) * r + (k - q) * g + (k + q) * b;
    v[1] = (k + q) * r + (c + k) * g + (k - q) * b;
    v[2] = (k - q) * r + (k + q) * g + (c + k) * b;
  });
}

void dyeToNumbers(const Dye& dye, float numbers[20]) {
  std::copy(dye.rows.begin(), dye.rows.end(), numbers);
  std::copy(dye.offset.begin(), dye.offset.end(), numbers + 16);
}

void dyeFromNumbers(Dye& dye, const float numbers[20]) {
  std::copy(numbers, numbers + 16, dye.rows.begin());
  std::copy(numbers + 16, numbers + 20, dye.offset.begin());
}

ScissorRect intersectScissor(const ScissorRect& top, double x, double y, double w, double h) {
  // Sums are taken in 64 bits, since x = 2147483647 plus w = 10 would overflow 32. With top from 0
  // to 100, x = -10 and w = 50 leave 0 to 40.
  const std::int64_t ix = saturatingCast<std::int32_t>(x), iy = saturatingCast<std::int32_t>(y);
  const std::int64_t iw = saturatingCast<std::int32_t>(w), ih = saturatingCast<std::int32_t>(h);
  const std::int64_t left = std::max<std::int64_t>(top.x, ix);
  const std::int64_t upper = std::max<std::int64_t>(top.y, iy);
  const std::int64_t right = std::min<std::int64_t>(ix + iw, std::int64_t{top.x} + top.width);
  const std::int64_t bottom = std::min<std::int64_t>(iy + ih, std::int64_t{top.y} + top.height);
  // Both corners lie inside the 32-bit top rectangle's range when not empty.
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(upper),
          static_cast<std::int32_t>(right > left ? right - left : 0),
          static_cast<std::int32_t>(bottom > upper ? bottom - upper : 0)};
}

std::uint32_t lockedGameDimension(long long value, std::uint32_t largest) {
  // Taken as an unsigned 32-bit number first: 2^32 + 5 is 5, -1 is the largest.
  const auto bits = static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
  // Tested after the cut to 32 bits, so 2^32 also gives 1.
  if (bits == 0) return 1;
  return std::min(bits, largest);
}

}  // namespace qh
