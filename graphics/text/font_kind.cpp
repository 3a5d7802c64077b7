/*
 * Loads and frees the payload behind a font resource and holds the one FreeType library that
 * outline faces are opened in. loadFont opens the entry, unpacks its LZ4 block and then takes one
 * of two paths by the "type" parameter: a bitmap font is parsed record by record from the block,
 * and anything else is handed to FreeType as a face in memory. startFonts has to run before
 * outline fonts can load, and the faces must be closed before stopFonts takes the library away.
 */
#include "graphics/text/font_kind.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "graphics/text/font.h"
#include "graphics/text/font_entry_name.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"

namespace qh {
namespace {

FT_Library library = nullptr;
// FreeType allows faces of one library to be opened and closed on one thread
// at a time only.
std::mutex faceMutex;

// Seven 16-bit fields, one byte and one 32-bit code point: 14 + 1 + 4 = 19, the bytes readGlyph
// consumes.
constexpr std::int64_t kGlyphRecordBytes = 19;
// Two code points and a 16-bit adjustment: 4 + 4 + 2 = 10.
constexpr std::int64_t kKerningRecordBytes = 10;

std::int64_t streamBytesLeft(BitReader& reader) {
  Stream& stream = reader.stream();
  return stream.size() - stream.tell();
}

void readGlyph(BitReader& reader, BitmapFont& font) {
  const std::uint16_t x = reader.readU16();
  const std::uint16_t y = reader.readU16();
  const std::uint16_t width = reader.readU16();
  const std::uint16_t height = reader.readU16();
  const auto xOffset = static_cast<std::int16_t>(reader.readU16());
  const auto yOffset = static_cast<std::int16_t>(reader.readU16());
  const auto advance = static_cast<std::int16_t>(reader.readU16());
  const std::uint8_t page = reader.readU8();
  const std::uint32_t codePoint = reader.readU32();
  // The whole record is read into locals first, so one that is cut short adds no glyph to the map.
  if (reader.stream().failed()) return;
  BitmapGlyph& glyph = font.glyphs[codePoint];
  // A code point listed twice reuses its map entry, and the later record wins.
  glyph.kerning.clear();
  glyph.page = page;
  glyph.x = x;
  glyph.y = y;
  glyph.width = width;
  glyph.height = height;
  glyph.xOffset = xOffset;
  glyph.yOffset = yOffset;
  glyph.advance = advance;
}

// The bitmap font in the decompressed block, or null.
BitmapFont* readBitmapFont(BitReader& reader, Resource* resource) {
  // The unique_ptr frees a half-read font on the early returns; release() hands it over only at
  // the two successful ends.
  std::unique_ptr<BitmapFont> font(new (std::nothrow) BitmapFont);
  if (!font) {
    logError("OOM");
    return nullptr;
  }
  font->nativeSize = reader.readU16();
  font->lineHeight = reader.readU16();
  font->base = reader.readU16();
  font->reserved = reader.readU16();
  font->pageCount = reader.readU8();
  font->pages = new (std::nothrow) Resource*[font->pageCount > 0 ? font->pageCount : 1];
  if (!font->pages) {
    logError("OOM");
    font->pageCount = 0;
    return nullptr;
  }
  for (int i = 0; i < font->pageCount; ++i) {
    const std::string pageName = reader.readCompactString();
    if (reader.stream().failed()) {
      // The slots from i on were not filled, so the count is cut to those that were. The failed
      // stream then ends the load at the glyph count check.
      font->pageCount = static_cast<std::uint8_t>(i);
      break;
    }
    Resource* page = nullptr;
    try {
      page = getResource("Image", pageName + "{\"alphaMap\":true}");
    } catch (const UnreadableResourceName&) {
      return nullptr;  // the pages before it stay dependencies, as with a short list
    }
    addResourceDependency(resource, page);
    font->pages[i] = page;
  }
  // The size check below multiplies in 64 bits: 4,000,000,000 glyphs times 19 would wrap in 32
  // bits and could pass.
  const std::uint32_t glyphCount = reader.readU32();
  // A count whose records cannot fit in what is left is corrupt at once.
  if (reader.stream().failed() ||
      static_cast<std::int64_t>(glyphCount) * kGlyphRecordBytes > streamBytesLeft(reader))
    return nullptr;
  for (std::uint32_t i = 0; i < glyphCount && !reader.stream().failed(); ++i)
    readGlyph(reader, *font);
  if (reader.stream().failed()) return nullptr;
  if (streamBytesLeft(reader) < 4) return font.release();  // no kerning pairs
  const std::uint32_t kerningCount = reader.readU32();
  if (static_cast<std::int64_t>(kerningCount) * kKerningRecordBytes > streamBytesLeft(reader))
    return nullptr;
  for (std::uint32_t i = 0; i < kerningCount; ++i) {
    const std::uint32_t previous = reader.readU32();
    const std::uint32_t codePoint = reader.readU32();
    const auto adjustment = static_cast<std::int16_t>(reader.readU16());
    if (reader.stream().failed()) break;
    // A pair naming a character the font lacks would make an empty glyph of it.
    const auto glyph = font->glyphs.find(codePoint);
    if (glyph != font->glyphs.end() && font->glyphs.contains(previous))
      glyph->second.kerning[previous] = adjustment;
  }
  if (reader.stream().failed()) return nullptr;
  return font.release();
}

// Null when the bytes hold no face (logged as corrupt) or a face of bitmap
// strikes only, which could follow neither a text's angle nor its y rule.
OutlineFont* openOutlineFont(Lz4Block block, const std::string& name) {
  FT_Face face = nullptr;
  {
    std::lock_guard lock(faceMutex);
    // FreeType reads the face from this buffer without copying it, so the bytes must live as long
    // as the face; that is why they move into the OutlineFont below.
    if (FT_New_Memory_Face(library, block.bytes.get(), static_cast<FT_Long>(block.size), 0,
                           &face) != 0) {
      logWarning(name + " corrupt");
      return nullptr;
    }
    if (!FT_IS_SCALABLE(face)) {
      FT_Done_Face(face);
      logWarning(name + " has no outlines");
      return nullptr;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  }
  auto* font = new (std::nothrow) OutlineFont(face, std::move(block.bytes));
  if (!font) {
    logError("OOM");
    // The first lock ended with its block, so taking the mutex again here cannot deadlock.
    std::lock_guard lock(faceMutex);
    FT_Done_Face(face);
  }
  return font;
}

}  // namespace

OutlineFont::~OutlineFont() {
  // Closing a face changes the shared library, so it takes the same mutex as opening one.
  std::lock_guard lock(faceMutex);
  FT_Done_Face(face_);
}

BitmapFont::~BitmapFont() { delete[] pages; }

std::string fontEntryName(std::string_view baseName, const Resource* resource) {
  return fontEntryNameFor(baseName, resource->parameters);
}

void* loadFont(const std::string& entryName, Resource* resource) {
  BitReader reader;
  reader.setStream(openFile(entryName));
  if (isNullStream(reader.stream())) {
    logWarning("Could not open font " + resource->name);
    return nullptr;
  }
  Lz4Block block = reader.readLz4Block(kFontBlockFormat);
  reader.setStream(nullptr);
  if (!block) {
    logWarning(resource->name + " corrupt");
    return nullptr;
  }
  if (isBitmapFontType(resource->parameters)) {
    StreamPtr stream = openBuffer(block.bytes.get(), block.size, true);
    if (isNullStream(stream)) {
      logError("OOM");
      return nullptr;
    }
    // The stream owns the buffer now, so the block lets go of it to prevent a double free. On the
    // failure above the block still owned it.
    block.bytes.release();
    reader.setStream(std::move(stream));
    Font* font = readBitmapFont(reader, resource);
    if (!font) logWarning(resource->name + " corrupt");
    return font;
  }
  if (!library) return nullptr;  // FreeType's failure was logged when fonts started
  return openOutlineFont(std::move(block), resource->name);
}

void releaseFont(void* payload) { delete static_cast<Font*>(payload); }

bool startFonts() {
  bool started = true;
  // A second call keeps the live library and only registers the kind again.
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    logError("FreeType could not be started");
    started = false;
  }
  // Registered either way: without FreeType outline fonts load with no payload.
  registerResourceKind("Font", fontEntryName, loadFont, releaseFont);
  return started;
}

void stopFonts() {
  // FT_Done_FreeType also destroys faces that are still open, so an OutlineFont that outlived this
  // call would close a face already gone.
  if (library) FT_Done_FreeType(library);
  library = nullptr;
}

FT_Library fontLibrary() { return library; }

}  // namespace qh
