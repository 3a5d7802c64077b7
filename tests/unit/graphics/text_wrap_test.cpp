// UTF-8 repair and line wrapping of texts, against fonts made in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/text/font.h"
#include "graphics/text/text.h"
#include "graphics/text/utf8.h"
#include "resources/resource.h"

namespace qh {
namespace {

TEST(TextUtf8, InvalidSequencesAreReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"ab\xC3", "ab" + fffd},            // cut short at the end
      {"\xE2\x82", fffd},                 // cut short
      {"\xC0\xAFx", fffd + "x"},          // overlong
      {"\xED\xA0\x80y", fffd + "y"},      // surrogate, its continuations skipped
      {"\xF4\x90\x80\x80z", fffd + "z"},  // above U+10FFFF
      {"\xF8z", fffd + "z"},              // no lead byte
      {"\x80\x80", fffd + fffd},          // lone continuations, one each
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid, kept
  };
  for (const auto& c : cases) EXPECT_EQ(repairUtf8(c.in), c.out) << c.in;

  std::string encoded;
  for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) appendUtf8(cp, encoded);
  const char* cursor = encoded.data();
  std::vector<std::uint32_t> decoded;
  while (cursor < encoded.data() + encoded.size())
    decoded.push_back(nextUtf8CodePoint(cursor, encoded.data() + encoded.size()));
  EXPECT_EQ(decoded, (std::vector<std::uint32_t>{0x41, 0xE9, 0x20AC, 0x1F600}));
}

// Every candidate is 10 pixels a byte wide.
class TenPerByteFont final : public Font {
 public:
  void draw(RenderTarget&, Text&, std::uint32_t) override {}
  void bake(Text&) override {}
  void measure(Text& text) override {
    text.penRight = static_cast<std::int32_t>(10 * text.string.size());
  }
};

class TextWrap : public testing::Test {
 protected:
  TextWrap() { font.payload = &tenPerByte; }
  ~TextWrap() override { font.payload = nullptr; }

  std::string wrapped(const std::string& string, std::int64_t width, Resource* with) {
    Text text;
    text.font = with;
    text.string = string;
    wrapText(text, width);
    text.font = nullptr;
    return text.string;
  }

  TenPerByteFont tenPerByte;
  Resource font{"Font", "ten", Json::Value()};
};

TEST_F(TextWrap, BreaksAtSpacesLineFeedsAndHyphenRuns) {
  const struct {
    const char* in;
    std::int64_t width;
    const char* out;
  } cases[] = {
      {"aa bb cc", 1, "aa\nbb\ncc"},  // below every word: one a line
      {"aa bb cc", 50, "aa bb\ncc"},  // "aa" 20, " bb" 30 fit 50
      {"well-known fact", 60, "well-\nknown\nfact"},
      {"a--b", 30, "a--\nb"},                   // the run stays with its word
      {"aa\nbb cc", 50, "aa\nbb\ncc"},          // the line feed is part of the candidate "\nbb"
      {"toolongword x", 30, "toolongword\nx"},  // a too-wide first word stays
      {"  aa", 30, " \naa"},                    // leading spaces count: the last one breaks
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped(c.in, c.width, &font), c.out) << c.in;
}

TEST_F(TextWrap, AtlasBreaksFollowDrawnWidths) {
  // Glyph "w" advances 30, "i" 5: "wi ii" breaks where the drawn widths say.
  BitmapFont atlas;
  atlas.lineHeight = 10;
  atlas.base = 8;
  atlas.nativeSize = 10;
  atlas.glyphs['w'] = {{}, 0, 0, 8, 30, 8, 0, 0, 30};
  atlas.glyphs['i'] = {{}, 0, 0, 8, 5, 8, 0, 0, 5};
  atlas.glyphs[' '] = {{}, 0, 0, 0, 0, 0, 0, 0, 5};
  Resource resource{"Font", "atlas", Json::Value()};
  resource.payload = &atlas;
  EXPECT_EQ(wrapped("ww ii ii", 70, &resource), "ww\nii ii");  // 60, then 15 > 10
  EXPECT_EQ(wrapped("ii ii ww", 40, &resource), "ii ii\nww");
  resource.payload = nullptr;
}

TEST_F(TextWrap, WithoutLoadedFontLeavesTheString) {
  Resource unloaded{"Font", "later", Json::Value()};
  EXPECT_EQ(wrapped("aa bb cc", 1, &unloaded), "aa bb cc");
  EXPECT_EQ(wrapped("aa bb cc", 1, nullptr), "aa bb cc");
}

}  // namespace
}  // namespace qh
