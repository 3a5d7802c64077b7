/*
 * Turns shape sizes into segment counts and float positions for strips, keeping nothing between
 * calls. A caller takes a segment count, sizes its memory from the vertex count, then has the
 * writer fill that memory. The vertex count and the circle writer cap the segments alike, so they
 * must change together.
 */
#include "graphics/drawing/shape_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/saturating.h"

namespace qh {
namespace {

std::uint32_t segmentsOf(double count) {
  return static_cast<std::uint32_t>(saturatingCast<std::int32_t>(count));
}

}  // namespace

std::uint32_t circleSegments(double radius) { return segmentsOf(kDrawPi * radius); }

std::uint32_t smartCircleSegments(double radius, const double* entry) {
  const double x = entry[0] + entry[1];
  const double y = entry[3] + entry[4];
  // For a uniform scale s with any rotation the squares sum to 2 s^2, so the root is s. Scale 3
  // gives x = y = 3 and sqrt(18 / 2) = 3; a quarter turn only flips a sign.
  return segmentsOf(kDrawPi * radius * std::sqrt((x * x + y * y) / 2));
}

std::uint32_t ellipseSegments(double rx, double ry) { return segmentsOf((rx + ry) * kDrawPi / 2); }

std::uint32_t circleVertexCount(std::uint32_t segments, bool lineStrip) {
  if (segments <= 2) return 0;
  const std::uint32_t m = std::min(segments, kMaxCircleSegments);
  return lineStrip ? m + 1 : 2 * m + 1;
}

// Needs more than 2 segments: 0 would divide by zero, and 2 would write vertices that
// circleVertexCount leaves no room for.
void writeCircleVertices(float* out, std::uint32_t segments, double radius, bool lineStrip) {
  const std::uint32_t m = std::min(segments, kMaxCircleSegments);
  const double c = std::cos(2 * kDrawPi / m);
  const double s = std::sin(2 * kDrawPi / m);
  double x = radius;
  double y = 0;
  float* vertex = out;
  for (std::uint32_t i = 0; i < m; ++i) {
    *vertex++ = static_cast<float>(x);
    *vertex++ = static_cast<float>(y);
    if (!lineStrip) {
      *vertex++ = 0;
      *vertex++ = 0;
    }
    // Turns the point by one segment's angle; y still needs the old x, hence the temporary.
    const double next = x * c - y * s;
    y = x * s + y * c;
    x = next;
  }
  // Repeats the first point instead of the computed one, so rounding built up over the turns
  // leaves no gap.
  vertex[0] = out[0];
  vertex[1] = out[1];
}

void writeBlitRectangleVertices(float* out, double x0, double y0, double x1, double y1,
                                bool outline) {
  // floor leaves values of magnitude 2^52 and above as they are.
  const double left = std::floor(x0), top = std::floor(y0);
  const double right = std::floor(x1), bottom = std::floor(y1);
  const double filled[8] = {left,       top,    right - 0.3, top + 0.5,
                            left + 0.5, bottom, right,       bottom - 0.3};
  const double ring[10] = {left,   top,        right - 0.3,  top + 0.5, right - 0.5,
                           bottom, left + 0.5, bottom - 0.3, left,      top + 1};
  const double* from = outline ? ring : filled;
  const std::uint32_t count = 2 * blitRectangleVertexCount(outline);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(from[i]);
}

void writeImageQuadVertices(float* out, double width, double height, float x0, float y0, float x1,
                            float y1) {
  const float w = x1 - x0, h = y1 - y0;
  const float positions[8] = {0, 0, 0, h, w, 0, w, h};
  // Columns 32 to 64 of an image 128 wide give 0.25 and 0.5.
  const auto u0 = static_cast<float>(x0 / width), u1 = static_cast<float>(x1 / width);
  const auto v0 = static_cast<float>(y0 / height), v1 = static_cast<float>(y1 / height);
  const float coordinates[8] = {u0, v0, u0, v1, u1, v0, u1, v1};
  std::copy(positions, positions + 8, out);
  std::copy(coordinates, coordinates + 8, out + 8);
}

}  // namespace qh
