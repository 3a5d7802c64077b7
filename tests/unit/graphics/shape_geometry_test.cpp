// Segment counts and vertex lists of the shape and image draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graphics/drawing/shape_geometry.h"

namespace qh {
namespace {

// An outline has one vertex more than its segments and a strip has twice the segments plus one, so
// 3 segments give 4 and 7. The cap of 100 segments gives 101 and 201.
TEST(ShapeGeometry, CircleCountsCapAndSaturate) {
  struct Case {
    double radius;
    std::uint32_t lineVertices, stripVertices;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Radius 0.9 is too small for a triangle and draws nothing, as do 0 and NaN. Negative radii end
  // at the cap rather than at zero, and 1e30 must not overflow the conversion to an integer.
  const Case cases[] = {
      {0.9, 0, 0},      {1.0, 4, 7},       {1000, 101, 201}, {-1, 101, 201},
      {1e30, 101, 201}, {-1e30, 101, 201}, {nan, 0, 0},      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const std::uint32_t n = circleSegments(c.radius);
    EXPECT_EQ(circleVertexCount(n, true), c.lineVertices);
    EXPECT_EQ(circleVertexCount(n, false), c.stripVertices);
  }
  EXPECT_EQ(circleSegments(1.0), 3u);
}

TEST(ShapeGeometry, SmartCircleFollowsScaleNotRotation) {
  for (double angle : {0.0, 0.3, 1.0, 2.5, -4.0}) {
    SCOPED_TRACE(angle);
    // The pair (c, s) has length 2.5 whatever the angle, so the segment count must match that of a
    // radius 2.5 times larger. The 7 and 9 in the entry are a translation and must not affect it.
    const double k = 2.5, c = std::cos(angle) * k, s = std::sin(angle) * k;
    const double entry[12] = {c, s, 0, -s, c, 0, 0, 0, 1, 7, 9, 0};
    EXPECT_EQ(smartCircleSegments(3.1, entry), circleSegments(3.1 * k));
  }
  const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(smartCircleSegments(0.9, identity), 2u);
  EXPECT_EQ(ellipseSegments(3, 5), 12u);  // trunc(8 pi / 2)
  // A NaN radius gives 0 segments instead of an undefined conversion to an integer.
  EXPECT_EQ(ellipseSegments(std::numeric_limits<double>::quiet_NaN(), 1), 0u);
}

TEST(ShapeGeometry, CircleVerticesCloseTheRimOrFanAroundTheCentre) {
  // Two floats per vertex. The outline's fifth vertex repeats the first, so a line strip closes
  // the circle.
  std::vector<float> ring(circleVertexCount(4, true) * 2);
  writeCircleVertices(ring.data(), 4, 2.0, true);
  const float rim[] = {2, 0, 0, 2, -2, 0, 0, -2, 2, 0};
  ASSERT_EQ(ring.size(), std::size(rim));
  for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_NEAR(ring[i], rim[i], 1e-6) << i;

  std::vector<float> strip(circleVertexCount(4, false) * 2);
  writeCircleVertices(strip.data(), 4, 2.0, false);
  // Rim points alternate with the centre (0, 0), which lets a triangle strip cover the disc: 9
  // vertices, 18 floats.
  const float fan[] = {2, 0, 0, 0, 0, 2, 0, 0, -2, 0, 0, 0, 0, -2, 0, 0, 2, 0};
  ASSERT_EQ(strip.size(), std::size(fan));
  for (std::size_t i = 0; i < strip.size(); ++i) EXPECT_NEAR(strip[i], fan[i], 1e-6) << i;

  // More segments than the cap: 100 of them.
  std::vector<float> capped(circleVertexCount(5000, true) * 2);
  // The writer has to apply the same cap as circleVertexCount, which sized this buffer, or it
  // would run past the end. Index 2 is the second vertex's x and index 200 the x of vertex 101,
  // which equals the first exactly.
  writeCircleVertices(capped.data(), 5000, 1.0, true);
  EXPECT_NEAR(capped[2], std::cos(2 * kDrawPi / 100), 1e-6);
  EXPECT_EQ(capped[200], capped[0]);
}

TEST(ShapeGeometry, BlitRectangleKeepsItsFractionalOffsets) {
  float filled[8];
  // The filled form writes four vertices and the outline five. Both begin at the first corner
  // rounded down, (1, 2), while later vertices keep fractions.
  writeBlitRectangleVertices(filled, 1.7, 2.2, 4.9, 5.1, false);
  EXPECT_EQ(std::vector<float>(filled, filled + 8),
            (std::vector<float>{1, 2, 3.7f, 2.5f, 1.5f, 5, 4, 4.7f}));
  float outline[10];
  writeBlitRectangleVertices(outline, 1.7, 2.2, 4.9, 5.1, true);
  EXPECT_EQ(std::vector<float>(outline, outline + 10),
            (std::vector<float>{1, 2, 3.7f, 2.5f, 3.5f, 5, 1.5f, 4.7f, 1, 3}));
  // Negative corners floor downward.
  writeBlitRectangleVertices(filled, -0.5, -1.5, 3, 2, false);
  EXPECT_EQ(filled[0], -1);
  EXPECT_EQ(filled[1], -2);
}

TEST(ShapeGeometry, ImageQuadStartsAtThePartsFirstCorner) {
  float quad[16];
  // The first eight floats are positions and the last eight are texture coordinates, in the same
  // vertex order: left top, left bottom, right top, right bottom. Coordinates are the part's
  // corners divided by the image size, so x = 4 of 4 gives u = 1.
  writeImageQuadVertices(quad, 4, 2, 0, 0, 4, 2);
  EXPECT_EQ(std::vector<float>(quad, quad + 16),
            (std::vector<float>{0, 0, 0, 2, 4, 0, 4, 2, 0, 0, 0, 1, 1, 0, 1, 1}));
  // Reversed corners: the quad extends to -w and reaches u = 0 there.
  writeImageQuadVertices(quad, 4, 2, 4, 0, 0, 2);
  EXPECT_EQ(std::vector<float>(quad, quad + 16),
            (std::vector<float>{0, 0, 0, 2, -4, 0, -4, 2, 1, 0, 1, 1, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace qh
