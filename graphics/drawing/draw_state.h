#pragma once

// The arithmetic behind the draw-state globals, free of Lua and of the GPU:
// transform entries (12 numbers: x axis, y axis, z axis, translation; only
// the first two of the x axis, y axis and translation change), Dye
// operations, scissor intersection and the game-size lock.

#include <cstdint>

#include "graphics/drawing/render_target.h"

namespace qh {

// X' = c X + s Y; Y' = c Y - s X.
void rotateTransform(double* entry, double angle);
// Y' = Y + kx X; X' = X + ky Y (both from the old axes).
void shearTransform(double* entry, double kx, double ky);

// Every number of m0..m3 times x; o unchanged.
void opacifyDye(Dye& dye, float x);
// Each row read as a colour moves towards its grey by 1 - s (alpha kept).
void saturateDye(Dye& dye, float s);
// Each row's colour turned about the grey axis by `angle` (alpha kept).
void shiftDye(Dye& dye, float angle);
// The 20 numbers m0, m1, m2, m3, o.
void dyeToNumbers(const Dye& dye, float numbers[20]);
void dyeFromNumbers(Dye& dye, const float numbers[20]);

// The rectangle (x, y, w, h), saturated to 32-bit integers (NaN gives 0),
// intersected with `top`; an empty result has width or height 0.
ScissorRect intersectScissor(const ScissorRect& top, double x, double y, double w, double h);

// The game size lockGameSize asks for: 0 becomes 1, negative or larger
// values the maximum 7680 x 4320.
inline constexpr std::uint32_t kMaxGameWidth = 7680;
inline constexpr std::uint32_t kMaxGameHeight = 4320;
std::uint32_t lockedGameDimension(long long value, std::uint32_t largest);

}  // namespace qh
