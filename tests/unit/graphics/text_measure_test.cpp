// Measuring and rasterising texts: DejaVu Sans and a hand-written 1-bit BDF
// face through the Font kind, atlas fonts made in the test, the change flags
// and the glyph quads of the atlas draw pass.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "graphics/text/text.h"
#include "graphics/text/text_counters.h"
#include "tests/support/font_test_support.h"

namespace qh {
namespace {

using test::fontOf;

struct Box {
  int minX, minY, maxX, maxY, penRight;
  bool operator==(const Box&) const = default;
};

Box boxOf(Font& font, Text& text) {
  font.measure(text);
  return {text.minX, text.minY, text.maxX, text.maxY, text.penRight};
}

class TextMeasure : public test::FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    mount({{"DejaVu", tools::buildOutlineFontEntry(test::dejaVuSansBytes())},
           {"DejaVu2", tools::buildOutlineFontEntry(test::dejaVuSansBytes())}});
    const auto fonts = loaded(std::vector<std::string>{"DejaVu", "DejaVu2"});
    dejaVu = dynamic_cast<OutlineFont*>(fontOf(fonts[0]));
    dejaVuResource = fonts[0];
    otherResource = fonts[1];
    ASSERT_NE(dejaVu, nullptr);
  }
  Box measured(const std::string& string, double size = 0, double angle = 0) {
    Text text;
    text.string = string;
    text.sizeSet = size > 0;
    text.size = size;
    text.angle = angle;
    return boxOf(*dejaVu, text);
  }

  OutlineFont* dejaVu = nullptr;
  Resource* dejaVuResource = nullptr;
  Resource* otherResource = nullptr;
};

TEST_F(TextMeasure, OutlineLinesSizesKerningAndMissingGlyphs) {
  // Spacing 1.5 moves the second line down by floor(1.5 x 64 x size / 48).
  for (const auto& [size, step] : {std::pair{0.0, 24}, {12.0, 24}, {24.0, 48}}) {
    SCOPED_TRACE(size);
    const Box one = measured("H", size), two = measured("H\nH", size);
    EXPECT_EQ(two.minY, one.minY - step);
    EXPECT_EQ(two.maxY, one.maxY);
    EXPECT_EQ(two.maxX, one.maxX);
  }
  EXPECT_EQ(measured("H"), measured("H", 12));  // unset means 12 points
  EXPECT_GT(measured("H", 24).maxY - measured("H", 24).minY,
            measured("H", 12).maxY - measured("H", 12).minY);
  // U+4E00 is not in the face: it measures as "?".
  EXPECT_EQ(measured("\xE4\xB8\x80", 20), measured("?", 20));
  const Box av = measured("AV", 40), a = measured("A", 40), v = measured("V", 40);
  EXPECT_LT(av.penRight, a.penRight + v.penRight);
  EXPECT_LT(av.maxX, a.maxX + v.maxX);
}

TEST_F(TextMeasure, AQuarterTurnSwapsTheExtents) {
  const Box flat = measured("Hg", 24);
  for (const double angle : {std::numbers::pi / 2, -std::numbers::pi / 2}) {
    SCOPED_TRACE(angle);
    const Box turned = measured("Hg", 24, angle);
    EXPECT_NEAR(turned.maxX - turned.minX, flat.maxY - flat.minY, 2);
    EXPECT_NEAR(turned.maxY - turned.minY, flat.maxX - flat.minX, 2);
    // y grows upward: a quarter turn to the left runs the text up.
    if (angle > 0)
      EXPECT_GT(turned.maxY, flat.maxX - 3);
    else
      EXPECT_LT(turned.minY, -(flat.maxX - 3));
  }
}

TEST_F(TextMeasure, OnlyRealChangesReBake) {
  Text outline;
  outline.string = "Hg";
  const std::int64_t before = outlineBakeCount();
  dejaVu->bake(outline);
  dejaVu->bake(outline);
  EXPECT_EQ(outlineBakeCount(), before + 1);
  outline.imageChanged = true;  // "mipmap" written
  dejaVu->bake(outline);
  EXPECT_EQ(outlineBakeCount(), before + 2);
  outline.layoutChanged = true;
  dejaVu->bake(outline);
  EXPECT_EQ(outlineBakeCount(), before + 3);

  BitmapFont atlas;
  atlas.glyphs['H'] = {{}, 0, 0, 8, 6, 6, 0, -6, 7};
  Text bitmap;
  bitmap.string = "H";
  atlas.bake(bitmap);
  bitmap.maxX = 99;  // stays unless the text is measured again
  bitmap.imageChanged = true;
  atlas.bake(bitmap);
  EXPECT_EQ(bitmap.maxX, 99);
  bitmap.layoutChanged = true;
  atlas.bake(bitmap);
  EXPECT_EQ(bitmap.maxX, 6);
}

TEST_F(TextMeasure, AFontChangeFallsBackToTheDefaultSizeUntilSizeIsWritten) {
  Text text;
  text.string = "H";
  setTextFont(text, dejaVuResource);
  text.size = 24;
  text.sizeSet = true;
  updateTextLayout(text);
  const int big = text.maxY - text.minY;
  setTextFont(text, otherResource);
  updateTextLayout(text);
  const Box twelve = measured("H", 12);
  EXPECT_EQ(text.maxY - text.minY, twelve.maxY - twelve.minY);
  EXPECT_EQ(text.size, 24);
  text.sizeSet = true;  // what writing "size" does
  text.layoutChanged = true;
  updateTextLayout(text);
  EXPECT_EQ(text.maxY - text.minY, big);
  destroyText(text);
}

// An atlas whose "F" (4 x 6) is upright only one way round, with kerning.
class AtlasQuads : public testing::Test {
 protected:
  AtlasQuads() {
    font.lineHeight = 10;
    font.base = 8;
    font.nativeSize = 8;
    font.pageCount = 1;
    font.glyphs['F'] = {{}, 0, 2, 11, 4, 6, 1, -6, 6};
    font.glyphs['B'] = {{{'F', -1}}, 0, 9, 6, 3, 3, 0, -5, 4};
  }
  // Each quad's four corners in target coordinates, from the identity.
  std::vector<std::array<double, 8>> corners(const Text& text) const {
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::vector<std::array<double, 8>> out;
    font.forEachGlyphQuad(text, identity, [&](const GlyphQuad& quad) {
      const double* m = quad.transform;
      const double w = quad.x1 - quad.x0, h = quad.y1 - quad.y0;
      std::array<double, 8> c{};
      const double local[4][2] = {{0, 0}, {0, h}, {w, 0}, {w, h}};
      for (int i = 0; i < 4; ++i) {
        c[i * 2] = m[9] + local[i][0] * m[0] + local[i][1] * m[3];
        c[i * 2 + 1] = m[10] + local[i][0] * m[1] + local[i][1] * m[4];
      }
      out.push_back(c);
    });
    return out;
  }
  BitmapFont font;
};

TEST_F(AtlasQuads, GlyphsLieInsideTheirBoundsAtAnyTurn) {
  for (const double angle :
       {0.0, std::numbers::pi / 2, -std::numbers::pi / 2, std::numbers::pi, 0.4}) {
    for (const double size : {0.0, 20.0}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " size " << size);
      Text text;
      text.string = "FB\nF";
      text.angle = angle;
      text.size = size;
      text.sizeSet = size > 0;
      font.measure(text);
      const auto quads = corners(text);
      ASSERT_EQ(quads.size(), 3u);
      for (const auto& quad : quads)
        for (int i = 0; i < 4; ++i) {
          EXPECT_GE(quad[i * 2], text.minX - 1e-9);
          EXPECT_LE(quad[i * 2], text.maxX + 1e-9);
          EXPECT_GE(quad[i * 2 + 1], text.minY - 1e-9);
          EXPECT_LE(quad[i * 2 + 1], text.maxY + 1e-9);
        }
    }
  }
}

TEST_F(AtlasQuads, PenKerningLinesAndTheQuarterTurn) {
  Text text;
  text.string = "FB\nF";
  font.measure(text);
  auto quads = corners(text);
  ASSERT_EQ(quads.size(), 3u);
  // Corner 0 is the glyph's top-left: pen + (kerning + x offset, base - y offset).
  EXPECT_EQ((std::array<double, 2>{quads[0][0], quads[0][1]}), (std::array<double, 2>{1, 14}));
  EXPECT_EQ((std::array<double, 2>{quads[1][0], quads[1][1]}), (std::array<double, 2>{5, 13}));
  // The next line starts at x 0, 10 x 1.5 lower.
  EXPECT_EQ((std::array<double, 2>{quads[2][0], quads[2][1]}), (std::array<double, 2>{1, -1}));
  // Its bottom-left corner: the quad runs down by the glyph's height.
  EXPECT_EQ(quads[0][3], 14 - 6);
  // A quarter turn to the left maps (x, y) to (-y, x), as outline text turns.
  text.angle = std::numbers::pi / 2;
  text.layoutChanged = true;
  font.measure(text);
  quads = corners(text);
  EXPECT_NEAR(quads[0][0], -14, 1e-9);
  EXPECT_NEAR(quads[0][1], 1, 1e-9);
  EXPECT_NEAR(quads[1][1], 5, 1e-9);
  // A page index past the pages draws nothing but the pen moves on.
  font.pageCount = 0;
  EXPECT_TRUE(corners(text).empty());
}

}  // namespace
}  // namespace qh
