// Texts drawn from Lua on Float32RGBA canvases and read back: DejaVu Sans
// and the packed atlas fixture, upright, turned, instanced and at positions,
// against the bounds the texts measure.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/text/font_kind.h"
#include "graphics/text/text_lua.h"
#include "resources/resource_kind.h"
#include "tests/engine/graphics/draw_session.h"
#include "tests/support/font_test_support.h"

namespace qh {
namespace {

using test::Pixel;

struct Bounds {
  int left, bottom, width, height;
};

class TextDrawing : public test::DrawSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startFonts());
    ASSERT_TRUE(mountSource(test::fontFixtureArchive().string()));
    DrawSession::SetUp();
    // The atlas pages lie outside the picture project's folder.
    resourceKinds["Image"].folder = "";
    registerTextApi(state.L);
    resourceGlobal("Texture2D", "Material", "*Texture2D");
    resourceGlobal("dejaVu", "Font", "DejaVuSans");
    resourceGlobal("letters", "Font", R"(letters{"type":"bitmap"})");
  }
  void TearDown() override {
    DrawSession::TearDown();
    stopFonts();
  }

  // The measured bounds of the text in global `text`.
  Bounds boundsOf(const char* text) {
    std::istringstream values(run(std::string("return ") + text + ".left, " + text + ".bottom, " +
                                  text + ".width, " + text + ".height"));
    Bounds b{};
    char comma;
    values >> b.left >> comma >> b.bottom >> comma >> b.width >> comma >> b.height;
    return b;
  }
  // Every inked pixel lies in the bounds placed at (x, y); the ink's centre.
  static std::pair<double, double> inkInside(const std::vector<float>& pixels, std::uint32_t w,
                                             std::uint32_t h, const Bounds& b, int x, int y) {
    double sumX = 0, sumY = 0, count = 0;
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t column = 0; column < w; ++column) {
        if (at(pixels, w, column, row)[3] == 0) continue;
        EXPECT_GE(static_cast<int>(column), x + b.left) << column << "," << row;
        EXPECT_LT(static_cast<int>(column), x + b.width) << column << "," << row;
        EXPECT_GE(static_cast<int>(row), y + b.bottom) << column << "," << row;
        EXPECT_LT(static_cast<int>(row), y + b.height) << column << "," << row;
        sumX += column + 0.5;
        sumY += row + 0.5;
        ++count;
      }
    EXPECT_GT(count, 0);
    return {sumX / count, sumY / count};
  }
};

TEST_F(TextDrawing, OutlineTextIsUprightInsideItsBoxWhiteAndPremultiplied) {
  RenderTarget* target = canvasGlobal("c", 96, 64);
  ASSERT_EQ(run("t = makeText(dejaVu, 'Hg', {size = 24}) h = makeText(dejaVu, 'H', {size = 24})"),
            "");
  const Bounds hg = boundsOf("t"), h = boundsOf("h");
  const std::vector<float> pixels = drawn(*target, "c",
                                          "setMaterial(Texture2D) drawTextAt(t, 20, 24) "
                                          "assert(getMatrix()[10] == 0 and getMatrix()[11] == 0)");
  inkInside(pixels, 96, 64, hg, 20, 24);
  EXPECT_EQ(target->transformTop, 0u);
  bool descender = false, full = false;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) {
      const Pixel p = at(pixels, 96, x, y);
      if (p[3] == 0) continue;
      // White premultiplied by the coverage: soft edges as bright as their
      // alpha, not darkened by an sRGB decode.
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
      EXPECT_NEAR(p[0], p[3], 1e-6) << x << "," << y;
      full = full || (p[3] == 1 && p[0] == 1);
      // y grows upward: only the "g" reaches below the baseline.
      if (static_cast<int>(y) < 24 - 1) {
        descender = true;
        EXPECT_GE(static_cast<int>(x), 20 + h.width - 1) << x << "," << y;
      }
    }
  EXPECT_TRUE(descender);
  EXPECT_TRUE(full);
  EXPECT_GT(hg.height, 20);
}

TEST_F(TextDrawing, AtlasGlyphsLandUprightAtTheirPixels) {
  RenderTarget* target = canvasGlobal("c", 16, 20);
  ASSERT_EQ(run("t = makeText(letters, 'FB')"), "");
  const std::vector<float> pixels =
      drawn(*target, "c", "setMaterial(Texture2D) drawTextAt(t, 3, 2)");
  // "F" from its pen (3, 2): x offset 1, top at base 8 + 6 above; "B" after
  // the F's advance 6 and the kerning -1, top 8 + 5 above.
  std::vector<std::string> expected(20, std::string(16, '.'));
  for (int y = 10; y < 16; ++y) expected[y][4] = '#';
  for (int x = 4; x < 8; ++x) expected[15][x] = '#';
  for (int x = 4; x < 7; ++x) expected[13][x] = '#';
  for (int y = 12; y < 15; ++y)
    for (int x = 8; x < 11; ++x) expected[y][x] = '#';
  EXPECT_EQ(coverage(pixels, 16, 20), expected);
  EXPECT_EQ(at(pixels, 16, 4, 15), (Pixel{1, 1, 1, 1}));
  inkInside(pixels, 16, 20, boundsOf("t"), 3, 2);
}

TEST_F(TextDrawing, APageStillLoadingSkipsItsGlyphsButNotThePen) {
  RenderTarget* target = canvasGlobal("c", 16, 20);
  ASSERT_EQ(run("t = makeText(letters, 'FB')"), "");
  const auto both =
      coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextAt(t, 3, 2)"), 16, 20);
  Resource* page0 = getResource("Image", R"(letters0{"alphaMap":true})");
  void* payload = nullptr;
  {
    std::lock_guard lock(page0->mutex);
    std::swap(page0->payload, payload);
  }
  const auto onlyB =
      coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextAt(t, 3, 2)"), 16, 20);
  {
    std::lock_guard lock(page0->mutex);
    std::swap(page0->payload, payload);
  }
  // The F is gone; the B stays where the F's advance put it.
  std::vector<std::string> expected = both;
  for (std::string& row : expected)
    for (int x = 0; x < 8; ++x) row[x] = '.';
  EXPECT_EQ(onlyB, expected);
  EXPECT_NE(onlyB, box(16, 20, 0, 0, 0, 0));
}

TEST_F(TextDrawing, ATextTooWideForOneImageDrawsNothing) {
  RenderTarget* target = canvasGlobal("c", 16, 16);
  ASSERT_EQ(run("t = makeText(dejaVu, string.rep('W', 400), {size = 48})"), "");
  EXPECT_GT(boundsOf("t").width, 16384);
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextAt(t, -4, 2)"), 16, 16),
            box(16, 16, 0, 0, 0, 0));
}

TEST_F(TextDrawing, QuarterTurnsTurnBothKindsTheSameWayInsideTheirBounds) {
  RenderTarget* target = canvasGlobal("c", 64, 64);
  for (const char* font : {"dejaVu", "letters"}) {
    SCOPED_TRACE(font);
    ASSERT_EQ(
        run(std::string("t = makeText(") + font + ", 'FB', {size = 16, angle = math.pi / 2})"), "");
    const std::vector<float> pixels =
        drawn(*target, "c", "setMaterial(Texture2D) drawTextAt(t, 32, 32)");
    const auto [x, y] = inkInside(pixels, 64, 64, boundsOf("t"), 32, 32);
    // A quarter turn to the left: the line runs up, the glyphs' tops point
    // to -x.
    EXPECT_GT(y, 32 + 3);
    EXPECT_LT(x, 32);
  }
}

TEST_F(TextDrawing, ManyAtAndTheDrawMethod) {
  RenderTarget* target = canvasGlobal("c", 16, 20);
  ASSERT_EQ(run("t = makeText(letters, 'F')"), "");
  const auto once = coverage(drawn(*target, "c", "setMaterial(Texture2D) drawText(t)"), 16, 20);
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) t:Draw()"), 16, 20), once);
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextMany(t, 2)"), 16, 20),
            once);
  const auto blank = box(16, 20, 0, 0, 0, 0);
  EXPECT_NE(once, blank);
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextMany(t, -1)"), 16, 20),
            blank);
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawTextMany(t, 0)"), 16, 20),
            blank);
  EXPECT_EQ(coverage(drawn(*target, "c", "drawText(t)"), 16, 20), blank);  // no Material
}

}  // namespace
}  // namespace qh
