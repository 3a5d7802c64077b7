// The Font kind's loader on real loader threads: atlas entries from the
// packer's writer (damaged on purpose), outline faces, missing and corrupt
// entries, and many threads opening and closing faces at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/bit_stream.h"
#include "core/stream.h"
#include "graphics/text/text.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/font_test_support.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::BitmapFontOverrides;
using tools::BitmapFontSource;

// Two glyphs on one 16-pixel page, one kerning pair.
BitmapFontSource atlasSource() {
  // Glyph fields are character, x, y, width, height, x offset, y offset, advance and page. A
  // kerning entry is the first character, the second, and the amount.
  BitmapFontSource font;
  font.nativeSize = 8;
  font.lineHeight = 10;
  font.base = 8;
  font.pageNames = {"p0"};
  font.pageWidths = {16};
  font.pageHeights = {16};
  font.glyphs = {{'A', 1, 2, 3, 4, 0, -4, 5, 0}, {'B', 5, 6, 2, 2, 1, -3, 4, 0}};
  font.kernings = {{'A', 'B', -2}};
  return font;
}

// The type parameter is part of the resource name and of the entry name, so an atlas has to be
// packed under the full text.
std::string atlas(const std::string& name) { return name + R"({"type":"bitmap"})"; }

// Gives null both for a font without a payload and for one that is not an atlas.
const BitmapFont* atlasOf(Resource* resource) {
  return dynamic_cast<const BitmapFont*>(test::fontOf(resource));
}

// The decompressed size of a Font entry.
std::int64_t blockSize(const Bytes& entry) {
  BitReader reader;
  reader.setStream(openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false));
  return static_cast<std::int64_t>(reader.readLz4Block(kFontBlockFormat).size);
}

using FontLoading = test::FontTest;
using test::fontOf;

// Every case damages its own copy of the same source font. All entries are mounted together and
// loaded in one go, and each is then checked by its index in the table.
TEST_F(FontLoading, AtlasEntriesLoadAsWrittenOrNotAtAll) {
  struct Case {
    std::string name;
    std::function<void(BitmapFontSource&, BitmapFontOverrides&)> change;
    std::function<void(const BitmapFont&)> check;  // none: no payload
  };
  const Case cases[] = {
      {"complete", [](auto&, auto&) {},
       [](const BitmapFont& font) {
         EXPECT_EQ(font.nativeSize, 8);
         EXPECT_EQ(font.lineHeight, 10);
         EXPECT_EQ(font.base, 8);
         ASSERT_EQ(font.pageCount, 1);
         EXPECT_EQ(font.pages[0]->kindName, "Image");
         Json::Value parameters;
         // The page name gains an alphaMap parameter, so the page is requested as a different
         // resource from a plain p0.
         EXPECT_EQ(font.pages[0]->name, *parseResourceName(R"(p0{"alphaMap":true})", parameters));
         ASSERT_EQ(font.glyphs.size(), 2u);
         const BitmapGlyph& a = font.glyphs.at('A');
         // y counts from the page's bottom: 16 - 2.
         EXPECT_EQ(std::vector<int>(
                       {a.x, a.y, a.width, a.height, a.xOffset, a.yOffset, a.advance, a.page}),
                   std::vector<int>({1, 14, 3, 4, 0, -4, 5, 0}));
         // Kerning is stored with the second character of a pair under the first one: the pair A,
         // B is found at glyph B under the key A.
         EXPECT_EQ(font.glyphs.at('B').kerning, (std::map<std::uint32_t, std::int16_t>{{'A', -2}}));
       }},
      {"ends_after_glyphs", [](auto&, auto& o) { o.omitKerning = true; },
       [](const BitmapFont& font) {
         ASSERT_EQ(font.glyphs.size(), 2u);
         EXPECT_TRUE(font.glyphs.at('B').kerning.empty());
       }},
      {"repeated_glyph",
       [](auto& f, auto&) {
         // The later record replaces the earlier one completely, and kerning still attaches to the
         // glyph that remains.
         f.glyphs.push_back({'A', 9, 9, 1, 1, 0, 0, 9, 0});
         f.kernings.push_back({'B', 'A', 3});
       },
       [](const BitmapFont& font) {
         const BitmapGlyph& a = font.glyphs.at('A');
         EXPECT_EQ(a.advance, 9);
         EXPECT_EQ(a.x, 9);
         EXPECT_EQ(a.kerning, (std::map<std::uint32_t, std::int16_t>{{'B', 3}}));
         EXPECT_EQ(font.glyphs.at('B').kerning.at('A'), -2);
       }},
      // Pairs naming a character the font lacks are ignored: no empty glyph
      // for it, and the fallback stays the highest real glyph.
      {"kerning_without_glyph",
       [](auto& f, auto&) {
         f.kernings.push_back({'A', 'Z', 7});
         f.kernings.push_back({'Z', 'A', 5});
         f.kernings.push_back({'A', 0x10FFFF, 1});
       },
       [](const BitmapFont& font) {
         ASSERT_EQ(font.glyphs.size(), 2u);
         EXPECT_TRUE(font.glyphs.at('A').kerning.empty());
         EXPECT_EQ(font.glyphs.at('B').kerning, (std::map<std::uint32_t, std::int16_t>{{'A', -2}}));
         EXPECT_EQ(font.glyphFor(0x10FFFF), &font.glyphs.at('B'));
       }},
      {"page_name_nested_too_deep",
       [](auto& f, auto&) {
         f.pageNames = {"p0{\"a\":" + std::string(1100, '[') + std::string(1100, ']') + "}"};
       },
       nullptr},
      {"short_glyphs",
       [](auto&, auto& o) {
         // With the kerning section left out, trimming one byte cuts into the last glyph rather
         // than into the kerning.
         o.omitKerning = true;
         o.trim = 1;
       },
       nullptr},
      {"short_kerning", [](auto&, auto& o) { o.trim = 1; }, nullptr},
      {"huge_glyph_count",
       [](auto& f, auto& o) {
         // The count claims 4294967295 glyphs while no glyph data follows, so the loader must
         // refuse it rather than rely on the number.
         f.glyphs.clear();
         f.kernings.clear();
         o.glyphCount = 0xFFFFFFFFu;
       },
       nullptr},
      {"huge_kerning_count", [](auto&, auto& o) { o.kerningCount = 0xFFFFFFFFu; }, nullptr},
  };
  std::vector<std::pair<std::string, Bytes>> entries;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    BitmapFontSource source = atlasSource();
    BitmapFontOverrides overrides;
    c.change(source, overrides);
    entries.emplace_back(atlas(c.name), tools::buildBitmapFontEntry(source, overrides));
    names.push_back(atlas(c.name));
  }
  mount(entries);
  // Capturing has to start before the load, because the loaders write their warnings while they
  // run.
  test::CapturedOutput output;
  const std::vector<Resource*> resources = loaded(names);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const BitmapFont* font = atlasOf(resources[i]);
    if (!cases[i].check) {
      EXPECT_EQ(font, nullptr);
      // A refused atlas must also name itself in the log, so that silent failures do not pass.
      EXPECT_NE(output.text().find(resources[i]->name + " corrupt"), std::string::npos);
      continue;
    }
    ASSERT_NE(font, nullptr);
    cases[i].check(*font);
  }
}

TEST_F(FontLoading, OutlineMissingAndCorruptEntries) {
  const std::string notAFont = "no font in these bytes";
  mount({{"DejaVu", tools::buildOutlineFontEntry(test::dejaVuSansBytes())},
         {"blocks", tools::buildOutlineFontEntry(test::blocksBdfBytes())},
         {"bad_block", Bytes{0xFF, 0x01, 0x02}},
         {"junk", tools::buildOutlineFontEntry(
                      {reinterpret_cast<const std::uint8_t*>(notAFont.data()), notAFont.size()})}});
  test::CapturedOutput output;
  // {"type":[1]} has no text: the entry without a type, an outline face.
  const auto fonts = loaded({"DejaVu", R"(DejaVu{"type":[1]})", "blocks", "absent", "bad_block",
                             "junk", atlas("DejaVu")});
  EXPECT_NE(dynamic_cast<OutlineFont*>(fontOf(fonts[0])), nullptr);
  EXPECT_NE(dynamic_cast<OutlineFont*>(fontOf(fonts[1])), nullptr);
  // A face of bitmap strikes only could follow no angle: refused.
  for (int i = 2; i < 7; ++i) EXPECT_EQ(fontOf(fonts[i]), nullptr) << fonts[i]->name;
  const std::string text = output.text();
  EXPECT_NE(text.find("WARNING: blocks has no outlines"), std::string::npos) << text;
  // A readable face without outlines gets its own warning and must not be reported as corrupt as
  // well.
  EXPECT_EQ(text.find("blocks corrupt"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: Could not open font absent"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: bad_block corrupt"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: junk corrupt"), std::string::npos) << text;
  // The atlas name asks for an entry that was never packed.
  EXPECT_NE(text.find("Could not open font " + fonts[6]->name), std::string::npos) << text;
  // Each refusal is reported by its specific warning; no general failure message may be added.
  EXPECT_EQ(text.find("load failed"), std::string::npos) << text;
}

// FreeType gone (as when it could not be started): the kind still loads
// atlases; outline faces load with no payload and nothing more is logged.
TEST_F(FontLoading, WithoutFreeTypeOutlineFacesLoadEmptyAndQuietly) {
  mount({{"DejaVu", tools::buildOutlineFontEntry(test::dejaVuSansBytes())},
         {atlas("A"), tools::buildBitmapFontEntry(atlasSource())}});
  // Has to come before the load, and the capture starts only afterwards, so that it covers nothing
  // but the loading.
  stopFonts();
  test::CapturedOutput output;
  const auto fonts = loaded({"DejaVu", atlas("A")});
  EXPECT_EQ(fontOf(fonts[0]), nullptr);
  EXPECT_NE(atlasOf(fonts[1]), nullptr);
  EXPECT_EQ(output.text(), "");
}

TEST_F(FontLoading, TruncationsAtEveryByte) {
  // Atlas: cut anywhere, the font is refused, except inside the kerning
  // count, which reads as no kerning.
  const BitmapFontSource source = atlasSource();
  const Bytes whole = tools::buildBitmapFontEntry(source);
  const std::int64_t size = blockSize(whole);
  // The kerning section is a 4-byte count followed by 10 bytes per pair. With one pair the glyphs
  // end 14 bytes before the end of the block.
  const std::int64_t glyphEnd = size - 4 - 10 * static_cast<std::int64_t>(source.kernings.size());
  std::vector<std::pair<std::string, Bytes>> entries;
  std::vector<std::string> names;
  for (std::int64_t cut = 1; cut <= size; ++cut) {
    BitmapFontOverrides overrides;
    // This shortens the contents before they are packed, so the block itself stays readable,
    // unlike the entries cut further down.
    overrides.trim = static_cast<std::uint32_t>(cut);
    names.push_back(atlas("cut" + std::to_string(cut)));
    entries.emplace_back(names.back(), tools::buildBitmapFontEntry(source, overrides));
  }
  // The block itself cut short: never a font.
  for (std::size_t keep = 0; keep < whole.size(); ++keep) {
    names.push_back(atlas("block" + std::to_string(keep)));
    entries.emplace_back(names.back(), Bytes(whole.begin(), whole.begin() + keep));
  }
  // A 1-bit face cut anywhere: refused or unreadable, never a fault.
  const Bytes bdf = test::blocksBdfBytes();
  for (std::size_t keep = 0; keep < bdf.size(); keep += 3) {
    names.push_back("bdf" + std::to_string(keep));
    entries.emplace_back(names.back(), tools::buildOutlineFontEntry({bdf.data(), keep}));
  }
  mount(entries);
  const std::vector<Resource*> fonts = loaded(names);
  for (std::int64_t cut = 1; cut <= size; ++cut) {
    const std::int64_t left = size - cut;
    // Only cuts of 11 to 14 bytes load: they leave 3 to 0 bytes of the count. Cuts of 1 to 10 keep
    // a count of one pair whose data is incomplete, and from 15 on the last glyph is damaged.
    EXPECT_EQ(fontOf(fonts[cut - 1]) != nullptr, left >= glyphEnd && left < glyphEnd + 4)
        << "cut " << cut;
  }
  // The names were added in three runs, so the indices are: size shortened contents, then
  // whole.size() shortened blocks, then the faces.
  for (std::size_t i = size; i < size + whole.size(); ++i) EXPECT_EQ(fontOf(fonts[i]), nullptr);
  for (std::size_t i = size + whole.size(); i < fonts.size(); ++i)
    EXPECT_EQ(fontOf(fonts[i]), nullptr) << fonts[i]->name;
}

class FontLoadingThreads : public test::FontTest {
 protected:
  // Eight loader threads make it likely that several faces are opened and closed at the same
  // moment.
  unsigned loaderCount() const override { return 8; }
};

TEST_F(FontLoadingThreads, EightLoadersOpenAndCloseFacesAtOnce) {
  const Bytes dejaVu = tools::buildOutlineFontEntry(test::dejaVuSansBytes());
  const Bytes blocks = tools::buildOutlineFontEntry(test::blocksBdfBytes());
  std::vector<std::pair<std::string, Bytes>> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    entries.emplace_back("dv" + std::to_string(i), dejaVu);
    entries.emplace_back("bdf" + std::to_string(i), blocks);
  }
  for (const auto& entry : entries) names.push_back(entry.first);
  mount(entries);
  // Dropping the references at the end of a round unloads the fonts, so each later round opens all
  // the faces again.
  for (int round = 0; round < 3; ++round) {
    std::vector<Resource*> fonts;
    for (const std::string& name : names) {
      fonts.push_back(getResource("Font", name));
      // The reference keeps the payload loaded until it has been checked.
      acquireResourceReference(fonts.back());
    }
    ASSERT_TRUE(test::settleResources());
    // The bitmap faces are opened and refused, the outline ones kept.
    for (Resource* font : fonts)
      EXPECT_EQ(fontOf(font) != nullptr, font->name.starts_with("dv")) << font->name;
    for (Resource* font : fonts) dropResourceReference(font);
    ASSERT_TRUE(test::settleResources());
    // The Resource objects outlast their payload, so they can still be asked for it after the
    // drop.
    for (Resource* font : fonts) EXPECT_EQ(fontOf(font), nullptr) << font->name;
  }
}

}  // namespace
}  // namespace qh
