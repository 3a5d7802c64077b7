#pragma once

// Font entries for the packer: outline font files (TTF/OTF) as they are, and
// atlas fonts described by a "NAME.font.json" beside their PNG pages
// (tools/archive/bitmap-font-format.md), each wrapped in one LZ4 block.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qh::tools {

struct BitmapGlyphSource {
  std::uint32_t id = 0;
  std::int64_t x = 0, y = 0, width = 0, height = 0;  // y: the top row, from the page's top
  std::int64_t xoffset = 0, yoffset = 0, xadvance = 0;
  std::int64_t page = 0;
};

struct BitmapKerningSource {
  std::uint32_t first = 0, second = 0;
  std::int64_t amount = 0;
};

struct BitmapFontSource {
  std::int64_t nativeSize = 0, lineHeight = 0, base = 0;
  std::vector<std::string> pages;      // PNG files beside the JSON
  std::vector<std::string> pageNames;  // the Image names the entry gives them
  std::vector<std::uint32_t> pageHeights, pageWidths;
  std::vector<BitmapGlyphSource> glyphs;
  std::vector<BitmapKerningSource> kernings;
};

// Raw changes written instead of what the source gives, so that tests can
// make entries the packer would never write.
struct BitmapFontOverrides {
  std::optional<std::uint32_t> glyphCount;
  std::optional<std::uint32_t> kerningCount;
  bool omitKerning = false;  // the entry ends after the glyphs
  std::uint32_t trim = 0;    // bytes cut from the end before compression
};

// The entry of an outline font file's bytes; empty when it cannot be framed.
std::vector<std::uint8_t> buildOutlineFontEntry(std::span<const std::uint8_t> fileBytes);

// Reads the JSON and the sizes of its pages; `pageNameStem` names page i
// (stem + the page file's name without ".png"). "" or a message naming the
// file (and the glyph).
std::string readBitmapFontJson(const std::string& path, const std::string& pageNameStem,
                               BitmapFontSource& font);

// The entry for a checked source; pages and page names as given.
std::vector<std::uint8_t> buildBitmapFontEntry(const BitmapFontSource& font,
                                               const BitmapFontOverrides& overrides = {});

// One entry of a packed font: how a game names it ("Font NAME" or "Image
// PAGE{...}"), its logical name, bytes and a warning, if any.
struct PackedFontEntry {
  std::string file;
  std::string describedAs;
  std::string logicalName;
  std::vector<std::uint8_t> bytes;
  std::string warning;  // naming the file, or ""
};

// A warning naming the font and the characters its kerning pairs name but
// its glyphs lack (the engine ignores those pairs); "" when there are none.
std::string missingKerningCharacters(const std::string& path, const BitmapFontSource& font);

// A font file (".ttf", ".otf", ".ttc" or ".font.json") as the entries of the Font
// `name` (no parameters): one Font entry, and for an atlas font one Image
// entry with "alphaMap" true per page. "" or a message naming the file.
std::string packFontFile(const std::string& path, const std::string& name,
                         const std::string& fontEntryFolder, const std::string& imageEntryFolder,
                         std::vector<PackedFontEntry>& entries);

// Every font file under `folder`, named by its path there without extension.
std::string packFontFolder(const std::string& folder, const std::string& fontEntryFolder,
                           const std::string& imageEntryFolder,
                           std::vector<PackedFontEntry>& entries);

}  // namespace qh::tools
