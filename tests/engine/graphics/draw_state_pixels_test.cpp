// The draw state set by the Lua globals, drawn on Float32RGBA canvases with
// the built-in Materials and read back exactly: rectangles under the matrix
// functions, Dye and blending, scissors.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/drawing/draw_state_lua.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/materials/materials.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

using test::Pixel;
using Rows = std::vector<std::string>;

// Each case goes through pass, which makes a canvas of its own, so no matrix, Dye, scissors or
// Material is carried from one case to the next. Only the script state is shared within a test.
class DrawStatePixels : public test::CanvasSession {
 protected:
  void SetUp() override {
    CanvasSession::SetUp();
    registerDrawStateApi(script.L);
    registerMaterialStackApi(script.L);
  }

  // One pass on a fresh canvas: `code` sets the state, then `draws` draw
  // with `materialName` on top; the finished pixels.
  std::vector<float> pass(std::uint32_t size, const std::string& code,
                          const std::function<void(RenderTarget&)>& draws,
                          const char* materialName = "*DyedSolid2D", Pixel clear = {}) {
    Material* m = material(materialName);
    EXPECT_NE(m, nullptr);
    RenderTarget* target = canvas(size, size, 12, clear);
    EXPECT_NE(target, nullptr);
    // EXPECT_NE reports a null target but does not stop the function, so this return keeps the
    // lines below from dereferencing it.
    if (!target) return {};
    // The target has to be current before the Lua code runs, because the draw-state globals work
    // on the current target and take no target argument.
    currentTarget = &target->beginPass();
    // Set before `code` and `draws` run, so either of them can still replace it;
    // NothingDrawnWithoutAUsableMaterial does that from its draw callback.
    target->setMaterial(m);
    EXPECT_EQ(test::evaluate(script.L, code), "");
    draws(*target);
    target->closePass();
    // The pass is closed and the screen made current again before the pixels are read, so no later
    // code draws into this canvas by accident.
    currentTarget = &screenTarget;
    return pixels(*target);
  }
  static std::function<void(RenderTarget&)> rect(float x, float y, float w, float h,
                                                 std::uint32_t instances = 1) {
    // Captures by value, since the function is called after rect has returned. It expects
    // rectangle to report true even where the scissors leave no pixel to cover.
    return [=](RenderTarget& t) { EXPECT_TRUE(rectangle(t, x, y, w, h, instances)); };
  }
  // The rows of a size x size canvas with [x0, x1) x [y0, y1) covered.
  static Rows filled(std::uint32_t size, int x0, int y0, int x1, int y1) {
    // Equal bounds give an empty canvas, as in filled(16, 0, 0, 0, 0). The bounds index the rows
    // unchecked, so they must lie within 0 to size.
    Rows rows(size, std::string(size, '.'));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
    return rows;
  }

  test::ScriptState script;
};

TEST_F(DrawStatePixels, CoverageUnderTheMatrix) {
  struct Case {
    const char* code;
    float x, y, w, h;
    Rows covered;
  };
  // The bounds are the transformed corners. Translated: x from 2 + 4 = 6 to 11, y from 3 + 1 = 4
  // to 8. Scaled: x from 2 to (1 + 3) * 2 = 8. A width of -3 from x = 8 covers 5 to 8. Rotated: y
  // from 2 to 6 becomes x from 10 - 6 = 4 to 8, and x from 1 to 4 becomes y from 3 to 6.
  const Case cases[] = {
      {"", 2, 3, 5, 4, filled(16, 2, 3, 7, 7)},
      {"translateMatrix(4, 1)", 2, 3, 5, 4, filled(16, 6, 4, 11, 8)},
      {"scaleMatrix(2, 2)", 1, 1, 3, 2, filled(16, 2, 2, 8, 6)},
      {"", 8, 2, -3, 4, filled(16, 5, 2, 8, 6)},
      // (x, y) -> (T.x - y, T.y + x) with T = (10, 2).
      {"translateMatrix(10, 2) rotateMatrix(math.pi / 2)", 1, 2, 3, 4, filled(16, 4, 3, 8, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " rectangle " << c.x << ", " << c.w);
    EXPECT_EQ(coverage(pass(16, c.code, rect(c.x, c.y, c.w, c.h)), 16, 16), c.covered);
  }

  // shearMatrix(1, 0): (x, y) -> (x + y, y); pixels clear of the slanted
  // edges are inside exactly when 2 < x - y < 5 and 1 <= y < 5.
  const std::vector<float> sheared = pass(16, "shearMatrix(1, 0)", rect(2, 1, 3, 4));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Undoes the shear: pixel (6, 3) gives 3 and is inside, (9, 3) gives 6 and is outside. Pixel
      // centres with u of 2 or 5 lie exactly on a slanted edge, where coverage depends on the
      // rasteriser's tie rule, so they are skipped.
      const int u = x - y;
      if (u == 2 || u == 5) continue;
      const bool inside = y >= 1 && y < 5 && u > 2 && u < 5;
      EXPECT_EQ(at(sheared, 16, x, y)[3] != 0, inside) << x << ", " << y;
    }
}

TEST_F(DrawStatePixels, DyeAndBlending) {
  // The sixteen zeros remove the incoming colour, so the last four numbers alone come out as the
  // result.
  const char* offsetOnly = "setDye({0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0.25,0.5,0.75,1}) ";
  struct Case {
    const char* name;
    std::string code;
    const char* material;
    Pixel clear;
    std::uint32_t instances;
    Pixel expected;
  };
  // Blending weighs the source by its alpha. Red at alpha 0.5 over white gives green 0 * 0.5 + 1 *
  // 0.5 = 0.5. Three instances of 0.5 at alpha 0.5 build up colour 0.25, 0.375, 0.4375 and alpha
  // 0.5, 0.75, 0.875. The opaque Material replaces the clear colour, alpha included, and the
  // erasing one leaves zeros.
  const Case cases[] = {
      {"offset only", offsetOnly, "*DyedSolid2D", {}, 1, {0.25f, 0.5f, 0.75f, 1}},
      {"scaled white", "scaleDye(1, 0, 0, 0.5)", "*DyedSolid2D", {}, 1, {0.5f, 0, 0, 0.5f}},
      {"brightened",
       std::string(offsetOnly) + "brightenDye(0.5, 0.25, 0.125, 0)",
       "*DyedSolid2D",
       {},
       1,
       {0.75f, 0.75f, 0.875f, 1}},
      {"pushed and popped",
       "pushDye() scaleDye(0, 0, 0, 0) popDye()",
       "*DyedSolid2D",
       {},
       1,
       {1, 1, 1, 1}},
      {"over white", "scaleDye(1, 0, 0, 0.5)", "*DyedSolid2D", {1, 1, 1, 1}, 1, {1, 0.5f, 0.5f, 1}},
      {"three instances",
       "scaleDye(0.5, 0.5, 0.5, 0.5)",
       "*DyedSolid2D",
       {},
       3,
       {0.4375f, 0.4375f, 0.4375f, 0.875f}},
      {"opaque",
       "setDye({0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0.3,0.2,0.1,0.25})",
       "*OpaqueDyedSolid2D",
       {0.2f, 0.4f, 0.6f, 0.8f},
       1,
       {0.3f, 0.2f, 0.1f, 0.25f}},
      {"erased", "", "*Erase2D", {1, 1, 1, 1}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rectangle covers the whole 4 x 4 canvas, so one pixel stands for all of them.
    const Pixel got =
        at(pass(4, c.code, rect(0, 0, 4, 4, c.instances), c.material, c.clear), 4, 2, 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << "channel " << i;
  }
}

TEST_F(DrawStatePixels, Scissors) {
  const auto whole = rect(0, 0, 16, 16);
  EXPECT_EQ(coverage(pass(16, "pushScissors(4, 4, 100, 100)", whole), 16, 16),
            filled(16, 4, 4, 16, 16));
  // A pushed area is cut by the one below it: x is limited to 4 to 8 and y to 4 to 10.
  EXPECT_EQ(
      coverage(pass(16, "pushScissors(4, 4, 100, 100) pushScissors(0, 0, 8, 10)", whole), 16, 16),
      filled(16, 4, 4, 8, 10));
  EXPECT_EQ(coverage(pass(16, "pushScissors(20, 20, 5, 5)", whole), 16, 16),
            filled(16, 0, 0, 0, 0));
  // Three pops answer two pushes; the extra one must leave the base state, in which the whole
  // canvas is drawn.
  EXPECT_EQ(coverage(pass(16,
                          "pushScissors(20, 20, 5, 5) pushScissors(0, 0, 3, 3) "
                          "popScissors() popScissors() popScissors()",
                          whole),
                     16, 16),
            filled(16, 0, 0, 16, 16));
}

TEST_F(DrawStatePixels, NothingDrawnWithoutAUsableMaterial) {
  // This Material lists only the RGBA format, while pass makes a canvas of format 12, so
  // topMaterial gives null there and rectangle refuses to draw.
  Material* elsewhere =
      material(R"({"shaper":"*Solid2D","painter":"*DyedSolid","formats":["RGBA"]})");
  ASSERT_NE(elsewhere, nullptr);
  const Rows none = filled(8, 0, 0, 0, 0);
  EXPECT_EQ(coverage(pass(8, "",
                          [](RenderTarget& t) {
                            t.setMaterial(nullptr);
                            EXPECT_FALSE(rectangle(t, 0, 0, 8, 8));
                          }),
                     8, 8),
            none);
  EXPECT_EQ(coverage(pass(8, "",
                          [&](RenderTarget& t) {
                            t.setMaterial(elsewhere);
                            EXPECT_EQ(t.topMaterial(), nullptr);
                            EXPECT_FALSE(rectangle(t, 0, 0, 8, 8));
                          }),
                     8, 8),
            none);
  // The base entry is none: popping at the base keeps it.
  EXPECT_EQ(coverage(pass(8, "",
                          [&](RenderTarget& t) {
                            t.setMaterial(nullptr);
                            EXPECT_EQ(test::evaluate(script.L, "popMaterial() popMaterial()"), "");
                            // The base entry stays in the list however often it is popped, so the
                            // stack is never empty.
                            EXPECT_EQ(t.materials.size(), 1u);
                            EXPECT_FALSE(rectangle(t, 0, 0, 8, 8));
                          }),
                     8, 8),
            none);
}

}  // namespace
}  // namespace qh
