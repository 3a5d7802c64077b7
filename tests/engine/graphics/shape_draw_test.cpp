// The shape globals drawn from Lua on Float32RGBA canvases and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "graphics/drawing/shape_geometry.h"
#include "graphics/vulkan/renderer_device.h"
#include "tests/engine/graphics/draw_session.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::Pixel;

// Each test runs short Lua chunks that draw on a 16 by 16 canvas, then compares what was lit with
// an expected map of 16 strings, indexed row first, where '#' is a lit pixel and '.' an unlit one.
// Filled shapes are checked against boxes or against a small software rasteriser, and lines
// against an integer formula or loose structural rules. Draws that light nothing are told apart by
// swapping the Vulkan draw pointer for a recorder, which shares two globals with its test. The
// fixture makes the materials and the canvas anew for each test.
class ShapeDraw : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    // The leading star is dropped for the Lua global, so "*Solid2D" is reached in the chunks as
    // Solid2D.
    for (const char* name : {"*Solid2D", "*DyedSolid2D", "*Lines2D", "*Points2D", "*Texture2D"}) {
      const std::string global = std::string(name + 1);
      resourceGlobal(global.c_str(), "Material", name);
    }
    target = canvasGlobal("c", 16, 16);
  }

  // The canvas that the chunks name `c`, kept here so that its pixels can be read back from C++.
  RenderTarget* target = nullptr;
};

TEST_F(ShapeDraw, RectanglesBlitsAndPointsLightExactPixels) {
  struct Case {
    const char* code;
    std::vector<std::string> expected;
  };
  // Fixes the canvas size and hides the inherited `box`, hence the qualified call inside. The
  // upper ends are exclusive: drawRectangle(2, 3, 5, 4) takes a corner and a size, so it fills x 2
  // to 6 and y 3 to 6, written box(2, 3, 7, 7).
  const auto box = [](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    return DrawSession::box(16, 16, x0, y0, x1, y1);
  };
  // The blit cases pass two corners, and expect fractions dropped and the matrix ignored: 1.7,
  // 2.2, 4.9, 5.1 becomes 1, 2, 4, 5 under every transform tried. Testing pixel centres against
  // the unrounded corners would give box(2, 2, 5, 5) instead.
  const Case cases[] = {
      {"setMaterial(Solid2D) drawRectangle(2, 3, 5, 4)", box(2, 3, 7, 7)},
      {"setMaterial(Solid2D) drawRectangle(0, 0, 16, 16)", box(0, 0, 16, 16)},
      {"setMaterial(Solid2D) translateMatrix(1, 1) drawRectangle(2, 3, 5, 4)", box(3, 4, 8, 8)},
      {"setMaterial(Solid2D) blitRectangle(1.7, 2.2, 4.9, 5.1)", box(1, 2, 4, 5)},
      {"setMaterial(Solid2D) translateMatrix(2.5, 1) blitRectangle(1.7, 2.2, 4.9, 5.1)",
       box(1, 2, 4, 5)},
      {"setMaterial(Solid2D) rotateMatrix(0.7) scaleMatrix(3, 2) "
       "blitRectangle(1.7, 2.2, 4.9, 5.1)",
       box(1, 2, 4, 5)},
      {"setMaterial(Points2D) drawPoint(3.5, 4.5)", box(3, 4, 4, 5)},
      {"setMaterial(Points2D) translateMatrix(1, 2) drawPointMany(3.5, 4.5, 2)", box(4, 6, 5, 7)},
      // Rectangles and points only bind position streams.
      {"setMaterial(Texture2D) drawRectangle(0, 0, 8, 8) drawPoint(1.5, 1.5)", box(0, 0, 0, 0)},
      {"setMaterial(Solid2D) drawRectangle(0, 0, 8, 8) setMaterial(Texture2D) "
       "drawRectangle(8, 8, 8, 8)",
       box(0, 0, 8, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(covered(*target, "c", c.code), c.expected);
  }
}

TEST_F(ShapeDraw, CountsAddInstancesAndNegativeCountsDrawNothing) {
  // Three instances at alpha 0.5, one over the other.
  const std::vector<float> three = drawn(
      *target, "c", "setMaterial(DyedSolid2D) opacifyDye(0.5) drawRectangleMany(0, 0, 4, 4, 3)");
  // Each layer covers half of what still shows through, so alpha goes 0.5, 0.75, 0.875. These are
  // exact in binary floating point, which allows an equality check.
  EXPECT_EQ(at(three, 16, 1, 1)[3], 0.875f);
  for (const char* code :
       {"drawRectangleMany(0, 0, 4, 4, -1)", "drawCircleMany(5, -1)", "drawPointMany(1, 1, -5)",
        "blitRectangleMany(0, 0, 4, 4, -1)", "drawShapeMany({0, 0, 0, 4, 4, 0}, -1)",
        "drawEllipseMany(3, 3, 0)", "drawCircle(0/0)", "drawCircle(0.9)", "drawShape({})",
        "drawTexturedShape({}, {})"}) {
    SCOPED_TRACE(code);
    // Moving the origin to the middle keeps a wrongly drawn shape on the canvas, where it would be
    // seen. A true disc of radius 0.9 there would hold four pixel centres, each about 0.71 away,
    // so the blank result for drawCircle(0.9) is a real check.
    EXPECT_EQ(
        covered(*target, "c", std::string("setMaterial(Solid2D) translateMatrix(8, 8) ") + code),
        box(16, 16, 0, 0, 0, 0));
  }
}

using DrawCall = std::pair<std::uint32_t, std::uint32_t>;  // vertices, instances
// Filled by recordDraw in call order; the test clears it before each case so that draws don't
// carry over.
std::vector<DrawCall> recordedDraws;
// The function that recordDraw forwards to. It must be set before a draw is recorded through the
// replaced pointer.
PFN_vkCmdDraw realShapeDraw = nullptr;
void VKAPI_CALL recordDraw(VkCommandBuffer commands, std::uint32_t vertices,
                           std::uint32_t instances, std::uint32_t firstVertex,
                           std::uint32_t firstInstance) {
  recordedDraws.emplace_back(vertices, instances);
  realShapeDraw(commands, vertices, instances, firstVertex, firstInstance);
}

// An empty shape and a count of 0 still record their draw, of no vertices or
// no instances; a negative count records none.
TEST_F(ShapeDraw, EmptyShapesAndZeroCountsRecordEmptyDraws) {
  // Replaces the global function pointer, so draws made through it reach recordDraw first. Nothing
  // may draw between this line and the next, which supplies the forwarding target.
  test::ScopedVolkPointer<PFN_vkCmdDraw> counting{vkCmdDraw, recordDraw};
  realShapeDraw = counting.original();
  struct Case {
    const char* code;
    std::vector<DrawCall> draws;
  };
  // The empty first case shows that pushing the canvas, setting the material and popping record no
  // draw of their own, so the pairs in the other cases come from the shape calls alone.
  const Case cases[] = {
      {"", {}},
      {"drawShape({})", {{0, 1}}},
      {"drawShapeMany({}, 3)", {{0, 3}}},
      {"drawShape({disconnected = true})", {{0, 1}}},
      {"drawTexturedShapeMany({}, {}, 2)", {{0, 2}}},
      {"drawShapeMany({0, 0, 4, 0, 0, 4}, 0)", {{3, 0}}},
      {"drawTexturedShapeMany({0, 0, 4, 0, 0, 4}, {0, 0, 1, 0, 0, 1}, 0)", {{3, 0}}},
      {"drawRectangleMany(0, 0, 4, 4, 0)", {{4, 0}}},
      {"blitRectangleMany(0, 0, 4, 4, 0)", {{4, 0}}},
      {"drawPointMany(1, 1, 0)", {{1, 0}}},
      {"drawCircleMany(5, 0)", {{31, 0}}},
      {"drawShapeMany({}, -1) drawRectangleMany(0, 0, 4, 4, -2)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    recordedDraws.clear();
    EXPECT_EQ(run(std::string("pushCanvas(c) setMaterial(Solid2D) ") + c.code + " popCanvas()"),
              "");
    EXPECT_EQ(recordedDraws, c.draws);
  }
}

// Pixels whose centre lies inside a triangle of the strip, '?' for those
// within 1e-3 of an edge.
std::vector<std::string> rasterise(const std::vector<double>& xy) {
  // Starts all unlit, which is also the result for fewer than three vertices, since the triangle
  // loop then never runs.
  std::vector<std::string> rows(16, std::string(16, '.'));
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool inside = false, near = false;
      // Vertices k, k + 1 and k + 2 make a triangle, so n vertices give n - 2 of them, with
      // winding that may alternate.
      for (std::size_t k = 0; k + 2 < xy.size() / 2; ++k) {
        const double* v = &xy[2 * k];
        // Twice the signed area. Its sign gives the winding, and a near-zero value marks a
        // degenerate triangle, skipped because it covers nothing and could have an edge of length
        // 0 to divide by.
        const double area = (v[2] - v[0]) * (v[5] - v[1]) - (v[3] - v[1]) * (v[4] - v[0]);
        if (std::abs(area) < 1e-12) continue;
        double nearest = 1e30;
        for (int e = 0; e < 3; ++e) {
          const double* a = v + 2 * e;
          const double* b = v + 2 * ((e + 1) % 3);
          const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
          // Distance from the pixel centre to the edge's line, with the sign flipped for negative
          // winding so that inside is positive. For (0,0) (0,4) (4,0) the area term is -16, and
          // the centre (0.5, 0.5) gets 0.5, about 2.12 and 0.5.
          const double side = ((b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])) / length *
                              (area > 0 ? 1 : -1);
          nearest = std::min(nearest, side);
        }
        // The smallest distance decides: clearly positive is inside, about zero is on an edge.
        // Being inside one triangle outweighs lying on the edge of another.
        inside = inside || nearest > 1e-3;
        near = near || std::abs(nearest) <= 1e-3;
      }
      rows[y][x] = inside ? '#' : (near ? '?' : '.');
    }
  return rows;
}

TEST_F(ShapeDraw, CirclesCoverWhatASoftwareRasteriserOfTheirVerticesCovers) {
  struct Case {
    const char* code;
    std::uint32_t segments;
    double radius, scaleX, scaleY;
  };
  // The segment counts are written out, not asked of the drawing code, so a change in how it picks
  // them can show up here. The ellipse is a unit circle scaled by 7 and 3, and the negative radius
  // is still expected to draw.
  const Case cases[] = {
      {"drawCircleAt(6.3, 8, 8)", 19, 6.3, 1, 1},
      {"drawEllipseAt(7, 3, 8, 8)", 15, 1, 7, 3},
      {"translateMatrix(8, 8) scaleMatrix(2, 2) drawSmartCircle(3)", 18, 3, 2, 2},
      {"translateMatrix(8, 8) drawCircleMany(-2, 1)", 100, -2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<float> vertices(circleVertexCount(c.segments, false) * 2);
    writeCircleVertices(vertices.data(), c.segments, c.radius, false);
    std::vector<double> xy;
    for (std::size_t i = 0; i < vertices.size(); i += 2) {
      xy.push_back(8 + vertices[i] * c.scaleX);
      xy.push_back(8 + vertices[i + 1] * c.scaleY);
    }
    const std::vector<std::string> expected = rasterise(xy);
    const std::vector<std::string> got =
        covered(*target, "c", std::string("setMaterial(Solid2D) ") + c.code);
    int lit = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        // Centres this close to an edge may fall either way on the GPU, so they are not compared.
        if (expected[y][x] == '?') continue;
        EXPECT_EQ(got[y][x], expected[y][x]) << x << ", " << y;
        lit += got[y][x] == '#';
      }
    // Guards against two blank maps agreeing. The smallest case, radius 2, lights 12 pixels.
    EXPECT_GT(lit, 8);
  }
}

TEST_F(ShapeDraw, DisconnectedDrawsSeparateTrianglesThisOnce) {
  // The brace stays open so that the same points can be closed as a strip or given the
  // `disconnected` key first.
  const std::string points = "{0, 0, 0, 4, 4, 0, 4, 4, 8, 0, 8, 4";
  const std::string strip = "drawShape(" + points + "})";
  const std::string separate = "drawShape(" + points + ", disconnected = true})";
  const std::vector<std::string> full = box(16, 16, 0, 0, 8, 4);
  EXPECT_EQ(covered(*target, "c", "setMaterial(Solid2D) " + strip), full);
  // Triangles (0,0)(0,4)(4,0) and (4,4)(8,0)(8,4) only: pixels away from
  // their edges.
  const std::vector<std::string> apart = covered(*target, "c", "setMaterial(Solid2D) " + separate);
  // Centres are tested against the slanted edges x + y = 4 and x + y = 8. For example, [1][1] sums
  // to 3 and is inside the first triangle, [2][2] sums to 5 and falls in the gap, and [3][7] sums
  // to 11 and is inside the second.
  EXPECT_EQ(apart[0][0], '#');
  EXPECT_EQ(apart[1][1], '#');
  EXPECT_EQ(apart[2][2], '.');
  EXPECT_EQ(apart[1][5], '.');
  EXPECT_EQ(apart[3][7], '#');
  // The strip drawn second must fill the gap, which it would not if the disconnected mode outlived
  // its own call.
  EXPECT_EQ(covered(*target, "c", "setMaterial(Solid2D) " + separate + " " + strip), full);
}

// A shallow diagonal from pixel centre (0, 0) to (12, 4): Bresenham lines
// light one pixel a column, the row the line crosses at the column's centre.
TEST_F(ShapeDraw, DiagonalLinesAreBresenhamLines) {
  ASSERT_TRUE(lineRasterizationEnabled(rendererDevice.enabledExtensions))
      << "this device offers neither line-rasterisation extension";
  std::vector<std::string> drawnLine =
      covered(*target, "c", "setMaterial(Lines2D) drawShape({0.5, 0.5, 12.5, 4.5})");
  // The last pixel of a strip may or may not be lit.
  drawnLine[4][12] = '.';
  std::vector<std::string> expected = box(16, 16, 0, 0, 0, 0);
  // This is x / 3 rounded to the nearest row in integers: x = 1 gives 5 / 6 = 0, x = 2 gives 7 / 6
  // = 1, and x = 11 gives 25 / 6 = 4. A third never lands on a half, so no tie can arise.
  for (int x = 0; x < 12; ++x) expected[static_cast<std::size_t>((3 + 2 * x) / 6)][x] = '#';
  EXPECT_EQ(drawnLine, expected);
}

// Outlines are checked by structure (on their edges within a pixel, and
// closed).
TEST_F(ShapeDraw, LineOutlinesAreClosedAndOnTheirEdges) {
  const std::vector<std::string> rectangle =
      covered(*target, "c", "setMaterial(Lines2D) drawRectangle(3, 2, 9, 10)");
  bool left = false, right = false, top = false, bottom = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (rectangle[y][x] != '#') continue;
      const bool nearX = std::abs(x - 3) <= 1 || std::abs(x - 12) <= 1;
      const bool nearY = std::abs(y - 2) <= 1 || std::abs(y - 12) <= 1;
      EXPECT_TRUE((nearX && y >= 1 && y <= 12) || (nearY && x >= 2 && x <= 12)) << x << ", " << y;
      // Each side counts only away from the corners, so that the ends of the neighbouring sides
      // can't stand in for a missing one.
      left |= x <= 4 && y > 4 && y < 10;
      right |= x >= 11 && y > 4 && y < 10;
      top |= y <= 3 && x > 5 && x < 10;
      bottom |= y >= 11 && x > 5 && x < 10;
    }
  EXPECT_TRUE(left && right && top && bottom);

  const std::vector<std::string> ring =
      covered(*target, "c", "setMaterial(Lines2D) drawCircleAt(6, 8, 8)");
  std::vector<bool> sectors(8, false);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (ring[y][x] != '#') continue;
      const double dx = x + 0.5 - 8, dy = y + 0.5 - 8;
      EXPECT_NEAR(std::hypot(dx, dy), 6, 1.5) << x << ", " << y;
      const double angle = std::atan2(dy, dx) + kDrawPi;
      // The shifted angle runs from 0 to a full turn, cut into eight sectors, with the upper end
      // folded into the last. Pixel (13, 8) has offsets 5.5 and 0.5 and lands in sector 4.
      sectors[std::min<std::size_t>(7, static_cast<std::size_t>(angle / (kDrawPi / 4)))] = true;
    }
  EXPECT_EQ(std::count(sectors.begin(), sectors.end(), true), 8);
}

TEST_F(ShapeDraw, BadShapesRaiseAndRecordNothing) {
  struct Case {
    const char* code;
    const char* result;
  };
  const Case cases[] = {
      {"drawShape(5)", "error: bad shape"},
      {"drawShape(setmetatable({0, 0, 1, 1}, {}))", "error: bad shape"},
      {"drawShape({1, 2, 3})", "error: bad shape"},
      {"drawShapeMany({1, 2, 3}, 2)", "error: bad shape"},
      {"drawTexturedShape({0, 0, 0, 4}, {0, 0})", "error: bad shape"},
      {"drawTexturedShape({0, 0, 0, 4}, 'x')", "error: bad shape"},
      {"drawTexturedShape({0, 0, 0})", "error: bad shape"},
      {"drawShape({0, 0, 0, 4, 'x', 0})", ""},  // a non-number element reads 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The pop is a separate run because a raised error ends the chunk at once, and the canvas must
    // be popped before the next case pushes it again. The last case raises nothing, but its third
    // vertex reads as (0, 0), so its triangle is flat and the canvas stays blank too.
    EXPECT_EQ(run(std::string("pushCanvas(c) setMaterial(Solid2D) ") + c.code), c.result);
    EXPECT_EQ(run("popCanvas()"), "");
    EXPECT_EQ(coverage(pixels(*target), 16, 16), box(16, 16, 0, 0, 0, 0));
  }
}

}  // namespace
}  // namespace qh
