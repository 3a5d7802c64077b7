/*
 * Packs font files into archive entries. packFontFolder gathers and sorts the files and hands each
 * to packFontFile, which appends to the shared `entries`. An outline font is checked with FreeType
 * and becomes one compressed entry; a .font.json is read into a BitmapFontSource, validated,
 * serialised, and joined by one image entry per page. Problems travel as strings: "" means
 * success, and the first other text stops the run, with the entries appended so far left in place.
 */
#include "tools/archive/font_entry_writer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/text/font_entry_name.h"
#include "platform/utf8_paths.h"
#include "tools/archive/image_pack.h"
#include "tools/archive/json_source.h"
#include "tools/archive/lz4_block_writer.h"
#include "tools/archive/png_reader.h"
#include "tools/archive/source_files.h"

namespace qh::tools {
namespace {

bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  // The path is UTF-8 text; on Windows a plain narrow string would be taken in the system's code
  // page.
  std::ifstream in(qh::pathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads an integer field into `value`; "" or what is wrong.
std::string integerField(const Json::Value& object, const char* key, std::int64_t low,
                         std::int64_t high, std::int64_t& value) {
  // A missing key gives a null value here and so reads as "must be an integer". The callers check
  // first that `object` is a JSON object, since jsoncpp allows no lookup by key in a number or an
  // array.
  const Json::Value& field = object[key];
  if (!field.isIntegral()) return std::string("\"") + key + "\" must be an integer";
  // asInt64 throws above INT64_MAX, so larger values are clamped to it and then fail the range
  // check: 18446744073709551615 is refused as 9223372036854775807.
  value = field.isUInt64() && field.asUInt64() > static_cast<std::uint64_t>(INT64_MAX)
              ? INT64_MAX
              : field.asInt64();
  if (value < low || value > high)
    return std::string("\"") + key + "\" (" + std::to_string(value) + ") does not fit " +
           std::to_string(low) + " to " + std::to_string(high);
  return {};
}

// The ranges of the 16-bit and 32-bit fields that buildBitmapFontEntry writes; the signed pair
// serves offsets, advances and kerning amounts.
constexpr std::int64_t kU16 = 65535;
constexpr std::int64_t kI16Low = -32768, kI16High = 32767;
constexpr std::int64_t kU32 = 4294967295;

// Fills `glyph` and checks it against the pages of `font`, which must have been read before. The
// text returned is only the end of a sentence; readBitmapFontJson puts the path and the glyph's
// index in front.
std::string readGlyph(const Json::Value& value, const BitmapFontSource& font,
                      BitmapGlyphSource& glyph) {
  if (!value.isObject()) return "is no object";
  std::int64_t id = 0;
  std::string problem;
  if (!(problem = integerField(value, "id", 0, kU32, id)).empty()) return problem;
  glyph.id = static_cast<std::uint32_t>(id);
  for (auto [key, field, low, high] : {std::tuple{"x", &glyph.x, std::int64_t{0}, kU16},
                                       {"y", &glyph.y, std::int64_t{0}, kU16},
                                       {"width", &glyph.width, std::int64_t{0}, kU16},
                                       {"height", &glyph.height, std::int64_t{0}, kU16},
                                       {"xoffset", &glyph.xoffset, kI16Low, kI16High},
                                       {"yoffset", &glyph.yoffset, kI16Low, kI16High},
                                       {"xadvance", &glyph.xadvance, kI16Low, kI16High},
                                       {"page", &glyph.page, std::int64_t{0}, std::int64_t{254}}})
    if (!(problem = integerField(value, key, low, high, *field)).empty()) return problem;
  // Has to come before the page's sizes are looked up: with 3 pages only 0 to 2 may be used as an
  // index.
  if (glyph.page >= static_cast<std::int64_t>(font.pages.size()))
    return "page " + std::to_string(glyph.page) + " is not one of the " +
           std::to_string(font.pages.size()) + " pages";
  const std::size_t page = static_cast<std::size_t>(glyph.page);
  // The fields are 64-bit and at most 65535 here, so the sums cannot overflow. On a page 256 wide,
  // x 250 with width 6 just fits and width 7 is refused.
  if (glyph.x + glyph.width > font.pageWidths[page] ||
      glyph.y + glyph.height > font.pageHeights[page])
    return "lies outside its page (" + std::to_string(font.pageWidths[page]) + " x " +
           std::to_string(font.pageHeights[page]) + ")";
  return {};
}

// "" when FreeType opens every face of the file, else the refusal; `warning`
// names a face without outline glyphs, which the engine cannot draw.
std::string checkOutlineFont(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             std::string& warning) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return path + ": FreeType could not start";
  std::string problem;
  // One face is assumed until the first has been opened and tells the real number, so a collection
  // of three is walked from 0 to 2.
  FT_Long faces = 1;
  for (FT_Long index = 0; index < faces && problem.empty(); ++index) {
    FT_Face face = nullptr;
    // FreeType uses the bytes in place without copying them, so they must stay unchanged until
    // FT_Done_Face.
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), index,
                           &face) != 0) {
      problem = path + ": FreeType cannot open it as a font; give the Font folder TrueType " +
                "(.ttf), OpenType (.otf) or collection (.ttc) files";
      break;
    }
    faces = face->num_faces;
    // A warning does not end the loop or refuse the font; only the first such face is named.
    if (!FT_IS_SCALABLE(face) && warning.empty())
      warning = path + ": the face '" + (face->family_name ? face->family_name : "") + " " +
                (face->style_name ? face->style_name : "") +
                "' has no outline glyphs (only bitmaps), so the engine draws no text with it; " +
                "use a font with outlines";
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return problem;
}

}  // namespace

std::vector<std::uint8_t> buildOutlineFontEntry(std::span<const std::uint8_t> fileBytes) {
  return encodeLz4Block(fileBytes, kFontBlockFormat);
}

// Reads in a fixed order, sizes, pages, glyphs, kernings, because a glyph is checked against the
// pages already read. Lists are appended to, so `font` should come in empty, and after a refusal
// it is left partly filled.
std::string readBitmapFontJson(const std::string& path, const std::string& pageNameStem,
                               BitmapFontSource& font) {
  std::vector<std::uint8_t> bytes;
  if (!readWhole(path, bytes)) return "cannot read '" + path + "'";
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  if (std::string errors = parseJsonSource(
          builder, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, root);
      !errors.empty())
    return path + ": bad JSON: " + errors;
  if (!root.isObject()) return path + ": the font must be a JSON object";
  std::string problem;
  for (auto [key, field] : {std::pair{"nativeSize", &font.nativeSize},
                            {"lineHeight", &font.lineHeight},
                            {"base", &font.base}})
    if (!(problem = integerField(root, key, 0, kU16, *field)).empty()) return path + ": " + problem;
  const Json::Value& pages = root["pages"];
  if (!pages.isArray() || pages.empty()) return path + ": \"pages\" must list the page files";
  // The entry stores the number of pages in a single byte.
  if (pages.size() > 255) return path + ": more than 255 pages";
  const std::filesystem::path folder = qh::pathFromUtf8(path).parent_path();
  for (const Json::Value& page : pages) {
    if (!page.isString()) return path + ": a page must be a file name";
    const std::string file = qh::genericUtf8FromPath(folder / qh::pathFromUtf8(page.asString()));
    // Decoded here only for its width and height, and dropped again; packFontFile converts the
    // page's file afresh for its image entry.
    PngPixels pixels;
    if (std::string png = readPng(file, pixels); !png.empty()) return path + ": page " + png;
    // The four lists are filled together, so one page index serves them all.
    font.pages.push_back(file);
    // The page's own folder and extension are dropped: with the stem "ui/", "pages/menu_0.png"
    // becomes "ui/menu_0". packFontFile builds the image entry's name from the same text.
    font.pageNames.push_back(pageNameStem +
                             qh::genericUtf8FromPath(qh::pathFromUtf8(page.asString()).stem()));
    font.pageWidths.push_back(pixels.width);
    font.pageHeights.push_back(pixels.height);
  }
  const Json::Value& glyphs = root["glyphs"];
  if (!glyphs.isArray()) return path + ": \"glyphs\" must be an array";
  for (Json::ArrayIndex i = 0; i < glyphs.size(); ++i) {
    BitmapGlyphSource glyph;
    if (std::string bad = readGlyph(glyphs[i], font, glyph); !bad.empty()) {
      // The id is added to help find the glyph, but only when it can be read: the refusal may be
      // that the glyph is no object or has no usable id.
      const std::string id = glyphs[i].isObject() && glyphs[i]["id"].isIntegral()
                                 ? " (id " + glyphs[i]["id"].asString() + ")"
                                 : "";
      return path + ": glyph " + std::to_string(i) + id + ": " + bad;
    }
    font.glyphs.push_back(glyph);
  }
  const Json::Value& kernings = root["kernings"];
  // Unlike the glyphs, kernings may be left out; a null value has size 0, so the loop below does
  // not run.
  if (!kernings.isNull() && !kernings.isArray()) return path + ": \"kernings\" must be an array";
  for (Json::ArrayIndex i = 0; i < kernings.size(); ++i) {
    const Json::Value& pair = kernings[i];
    BitmapKerningSource kerning;
    std::int64_t first = 0, second = 0;
    if (!pair.isObject()) return path + ": kerning " + std::to_string(i) + " is no object";
    // Each && goes on only while `problem` is empty, so it ends up holding the first refusal.
    if ((problem = integerField(pair, "first", 0, kU32, first)).empty() &&
        (problem = integerField(pair, "second", 0, kU32, second)).empty())
      problem = integerField(pair, "amount", kI16Low, kI16High, kerning.amount);
    if (!problem.empty()) return path + ": kerning " + std::to_string(i) + ": " + problem;
    kerning.first = static_cast<std::uint32_t>(first);
    kerning.second = static_cast<std::uint32_t>(second);
    font.kernings.push_back(kerning);
  }
  return {};
}

// Writes the sizes, the page names, the glyphs and then the kerning pairs, and compresses the
// whole. The order and widths of these writes are the entry's format, so a change here has to be
// matched by whatever reads it.
std::vector<std::uint8_t> buildBitmapFontEntry(const BitmapFontSource& font,
                                               const BitmapFontOverrides& overrides) {
  std::vector<std::uint8_t> bytes;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  // The cast keeps the low 16 bits, so negative values are stored in two's complement: -3 becomes
  // 65533.
  auto u16 = [&writer](std::int64_t value) { writer.writeI16(static_cast<std::uint16_t>(value)); };
  u16(font.nativeSize);
  u16(font.lineHeight);
  u16(font.base);
  u16(0);
  writer.writeI8(static_cast<std::uint8_t>(font.pageNames.size()));
  for (const std::string& name : font.pageNames) writer.writeCompactString(name);
  // An override changes only the number written, not how many glyph records follow it.
  writer.writeI32(overrides.glyphCount.value_or(static_cast<std::uint32_t>(font.glyphs.size())));
  for (const BitmapGlyphSource& glyph : font.glyphs) {
    u16(glyph.x);
    // Pages are stored bottom row first, so the glyph's rows y - height to y
    // count from the page's bottom.
    const std::size_t page = static_cast<std::size_t>(glyph.page);
    // For a page 256 high, a glyph with y 10 and height 20 is stored with 246 and covers rows 226
    // to 246. A page index without a height counts as 0 instead of reading past the list;
    // readGlyph lets none through.
    const std::int64_t pageHeight = page < font.pageHeights.size() ? font.pageHeights[page] : 0;
    u16(pageHeight - glyph.y);
    u16(glyph.width);
    u16(glyph.height);
    u16(glyph.xoffset);
    u16(glyph.yoffset);
    u16(glyph.xadvance);
    writer.writeI8(static_cast<std::uint8_t>(glyph.page));
    writer.writeI32(glyph.id);
  }
  if (!overrides.omitKerning) {
    writer.writeI32(
        overrides.kerningCount.value_or(static_cast<std::uint32_t>(font.kernings.size())));
    for (const BitmapKerningSource& kerning : font.kernings) {
      writer.writeI32(kerning.first);
      writer.writeI32(kerning.second);
      u16(kerning.amount);
    }
  }
  // Detaches the stream before the next line resizes the vector it writes into.
  writer.setStream(nullptr);
  // Capped at the size, since the unsigned subtraction would wrap: trimming 25 from 10 bytes
  // leaves 0.
  bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), overrides.trim));
  return encodeLz4Block(bytes, kFontBlockFormat);
}

// Gathers the lacking characters in a set, so each is named once and in ascending order however
// many pairs use it. It only warns: buildBitmapFontEntry still writes those pairs.
std::string missingKerningCharacters(const std::string& path, const BitmapFontSource& font) {
  std::set<std::uint32_t> held, lacking;
  for (const BitmapGlyphSource& glyph : font.glyphs) held.insert(glyph.id);
  for (const BitmapKerningSource& kerning : font.kernings)
    for (std::uint32_t character : {kerning.first, kerning.second})
      if (!held.contains(character)) lacking.insert(character);
  if (lacking.empty()) return {};
  std::string warning = path + ": kerning pairs name characters the font lacks (ignored):";
  for (std::uint32_t character : lacking) {
    char text[16];
    // Pads to four digits and grows beyond them: 65 prints as U+0041, 128512 as U+1F600. The
    // longest, eight digits, takes 12 of the 16 bytes with its terminator.
    std::snprintf(text, sizeof text, " U+%04X", character);
    warning += text;
  }
  return warning;
}

std::string packFontFile(const std::string& path, const std::string& name,
                         const std::string& fontEntryFolder, const std::string& imageEntryFolder,
                         std::vector<PackedFontEntry>& entries) {
  const std::string baseName = fontEntryFolder + name;
  if (endsWithAnyCase(path, ".font.json")) {
    // A font in a subfolder passes that folder on to its pages: "ui/menu" gives the stem "ui/",
    // while "menu" gives "".
    const std::string parent = qh::genericUtf8FromPath(qh::pathFromUtf8(name).parent_path());
    BitmapFontSource font;
    if (std::string problem = readBitmapFontJson(path, parent.empty() ? "" : parent + "/", font);
        !problem.empty())
      return problem;
    Json::Value type(Json::objectValue);
    type["type"] = "bitmap";
    // The options stand here twice, as text in the label and as the JSON value behind the entry
    // name, and have to agree.
    entries.push_back({path, "Font " + name + R"({"type":"bitmap"})",
                       fontEntryNameFor(baseName, type), buildBitmapFontEntry(font),
                       missingKerningCharacters(path, font)});
    Json::Value alphaMap(Json::objectValue);
    // The same value drives the conversion and the image entry's name, so the name matches how the
    // page was converted.
    alphaMap["alphaMap"] = true;
    for (std::size_t i = 0; i < font.pages.size(); ++i) {
      // The converter stores the bottom row first, as the glyph rows assume.
      ConvertedImage image;
      if (std::string problem = convertImage(font.pages[i], alphaMap, image); !problem.empty())
        return problem;
      entries.push_back({font.pages[i], "Image " + font.pageNames[i] + R"({"alphaMap":true})",
                         imageEntryNameFor(imageEntryFolder + font.pageNames[i], alphaMap),
                         std::move(image.entry)});
    }
    return {};
  }
  std::vector<std::uint8_t> bytes;
  if (!readWhole(path, bytes)) return "cannot read '" + path + "'";
  std::string warning;
  if (std::string problem = checkOutlineFont(path, bytes, warning); !problem.empty())
    return problem;
  std::vector<std::uint8_t> entry = buildOutlineFontEntry(bytes);
  // An empty result is the only sign of failure buildOutlineFontEntry gives.
  if (entry.empty()) return "'" + path + "' is too large for a font entry";
  // A null value stands for no options, where the bitmap font above passes its type.
  entries.push_back({path, "Font " + name, fontEntryNameFor(baseName, Json::Value()),
                     std::move(entry), std::move(warning)});
  return {};
}

std::string packFontFolder(const std::string& folder, const std::string& fontEntryFolder,
                           const std::string& imageEntryFolder,
                           std::vector<PackedFontEntry>& entries) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // The error_code forms report an unreadable folder without throwing; the loop then ends and the
  // check after it refuses the whole folder, not just the part that could not be read.
  for (std::filesystem::recursive_directory_iterator it(qh::pathFromUtf8(folder), error), end;
       !error && it != end; it.increment(error)) {
    const std::string file = qh::genericUtf8FromPath(it->path().filename());
    // The test for a regular file keeps out a folder whose name happens to end in ".ttf".
    if (it->is_regular_file() &&
        (endsWithAnyCase(file, ".ttf") || endsWithAnyCase(file, ".otf") ||
         endsWithAnyCase(file, ".ttc") || endsWithAnyCase(file, ".font.json")))
      files.push_back(it->path());
  }
  if (error) return "cannot read the folder '" + folder + "'";
  // Directories are listed in no particular order; sorting makes the order of entries, and which
  // problem is met first, the same for the same files.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    std::string name = qh::genericUtf8FromPath(file.lexically_relative(qh::pathFromUtf8(folder)));
    // ".font.json" has 10 characters and the other accepted endings have 4, so "ui/menu.font.json"
    // becomes "ui/menu". The filter above lets no shorter name through, so the subtraction cannot
    // wrap.
    name.erase(name.size() - (endsWithAnyCase(name, ".font.json") ? 10 : 4));
    if (std::string problem = packFontFile(qh::genericUtf8FromPath(file), name, fontEntryFolder,
                                           imageEntryFolder, entries);
        !problem.empty())
      return problem;
  }
  return {};
}

}  // namespace qh::tools
