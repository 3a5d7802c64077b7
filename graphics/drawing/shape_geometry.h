#pragma once

// The CPU side of shape and image drawing: segment counts and the vertex
// lists the draws write into the frame's vertex arena, as two 32-bit floats
// (x, y) per vertex. Pure functions, any thread.

#include <cstdint>

namespace qh {

inline constexpr double kDrawPi = 3.141592653589793;
// Circles never get more segments than this.
inline constexpr std::uint32_t kMaxCircleSegments = 100;

// trunc(pi r) as a signed 32-bit count taken unsigned: 0 for NaN, and a
// negative or huge radius gives a count above the cap.
std::uint32_t circleSegments(double radius);
// The count that follows the scale of the transform entry `entry` (12
// numbers: x axis, y axis, z axis, translation), the same under any rotation.
std::uint32_t smartCircleSegments(double radius, const double* entry);
// trunc((rx + ry) pi / 2), taken as circleSegments does.
std::uint32_t ellipseSegments(double rx, double ry);

// Vertices of a circle of `segments`: 0 (nothing drawn) for 2 or fewer,
// else m + 1 for a line strip or 2m + 1 for a triangle strip, m the capped
// count.
std::uint32_t circleVertexCount(std::uint32_t segments, bool lineStrip);
// Fills circleVertexCount(segments, lineStrip) vertices: the closed rim for
// a line strip; else rim and centre in turn, ending on the first rim point.
void writeCircleVertices(float* out, std::uint32_t segments, double radius, bool lineStrip);

// 5 for an outline (line strip), else 4.
inline std::uint32_t blitRectangleVertexCount(bool outline) { return outline ? 5 : 4; }
// The pixel-exact rectangle between the floored corners. The offsets (X1 -
// 0.3, Y0 + 0.5, ...) put every vertex inside its pixel where the
// rasteriser's rules light exactly [X0, X1) x [Y0, Y1).
void writeBlitRectangleVertices(float* out, double x0, double y0, double x1, double y1,
                                bool outline);

// One rectangle of a w x h image: 4 positions from the origin to (x1 - x0,
// y1 - y0), then their 4 texture coordinates (16 floats).
void writeImageQuadVertices(float* out, double width, double height, float x0, float y0, float x1,
                            float y1);

}  // namespace qh
