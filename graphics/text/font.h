#pragma once

// The payload of the "Font" kind. An OutlineFont renders a whole Text with
// FreeType into one image of its own; a BitmapFont lays glyph rectangles of
// its atlas pages out one by one. Measuring and baking run on the game thread
// with the font Resource's mutex held by the caller.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace qh {

struct Resource;
struct RenderTarget;
struct Text;
struct ImagePayload;

class Font {
 public:
  virtual ~Font() = default;
  // Draws the text on the target with its transform (y up from the text's
  // origin), `instances` times.
  virtual void draw(RenderTarget& target, Text& text, std::uint32_t instances) = 0;
  // Prepares the text for drawing: outline fonts bake its image, bitmap fonts
  // lay it out.
  virtual void bake(Text& text) = 0;
  // Brings the text's ink box and pen box up to date.
  virtual void measure(Text& text) = 0;
};

// The per-text caches the fonts keep; owned by the Text.
class TextRenderCache {
 public:
  virtual ~TextRenderCache() = default;
};

class TextTextureRef final : public TextRenderCache {
 public:
  ~TextTextureRef() override { releaseImage(); }
  void releaseImage();

  ImagePayload* image = nullptr;  // none before the first bake
  bool needsBake = true;
  bool needsMeasure = true;
};

class BitmapTextLayout final : public TextRenderCache {
 public:
  double matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  bool needsLayout = true;
  bool needsTransform = true;
  // The glyph box in unscaled atlas pixels, and the pen's end on the last
  // baseline.
  std::int32_t minX = 0, minY = 0, maxX = 1, maxY = 1;
  std::int64_t penEndX = 0, penEndY = 0;
};

class OutlineFont final : public Font {
 public:
  OutlineFont(FT_Face face, std::unique_ptr<std::uint8_t[]> data)
      : face_(face), data_(std::move(data)) {}
  ~OutlineFont() override;

  // The baked image with its bottom-left corner at the ink box's.
  void draw(RenderTarget& target, Text& text, std::uint32_t instances) override;
  void bake(Text& text) override;
  void measure(Text& text) override;

  // The one walk over the string: measures with no buffer, renders into a
  // zeroed buffer of the ink box's size (4 bytes a pixel) otherwise.
  void rasterize(Text& text, std::uint8_t* buffer);
  // Measures when needed, then renders and uploads the text's image; a text
  // with an empty ink box or wider than `maxDimension` gets none.
  void bakeImage(Text& text, std::uint32_t maxDimension);

 private:
  TextTextureRef& cacheOf(Text& text);

  FT_Face face_;
  std::unique_ptr<std::uint8_t[]> data_;  // the face reads it for its whole life
};

// One glyph of an atlas text's draw pass: the transform entry it is drawn
// under (axes X, Y, Z and translation T, three components each) and the
// rectangle of its page, corner p0 at the glyph origin, p1 at (width, -height).
struct GlyphQuad {
  double transform[12];
  std::uint16_t page;
  float x0, y0, x1, y1;
};

struct BitmapGlyph {
  std::map<std::uint32_t, std::int16_t> kerning;  // by previous code point
  std::uint16_t page = 0;
  std::uint16_t x = 0, y = 0, width = 0, height = 0;  // spans x..x+width, y-height..y
  std::int16_t xOffset = 0, yOffset = 0;
  std::int16_t advance = 0;
};

class BitmapFont final : public Font {
 public:
  ~BitmapFont() override;

  void draw(RenderTarget& target, Text& text, std::uint32_t instances) override;
  void bake(Text& text) override { measure(text); }
  void measure(Text& text) override;

  // The glyph of a code point, or that of the largest code point; null for a
  // font without glyphs.
  const BitmapGlyph* glyphFor(std::uint32_t codePoint) const;

  // The draw pass without a target: from the transform entry `start`, the
  // text's layout matrix post-multiplied, each glyph's quad in string order.
  // The text must have been measured (its layout matrix is read).
  void forEachGlyphQuad(const Text& text, const double start[12],
                        const std::function<void(const GlyphQuad&)>& emit) const;
  // The draw pass: each glyph whose page is loaded, one quad each, under
  // the page Resource's mutex (the caller holds the font's).
  void drawGlyphs(RenderTarget& target, const Text& text, std::uint32_t instances) const;

  std::map<std::uint32_t, BitmapGlyph> glyphs;
  Resource** pages = nullptr;  // pageCount "Image" Resources, held by dependency
  std::uint8_t pageCount = 0;
  std::uint16_t lineHeight = 0;
  std::uint16_t reserved = 0;  // read from the entry and kept
  std::uint16_t base = 0;
  std::uint16_t nativeSize = 0;

 private:
  BitmapTextLayout& cacheOf(Text& text);
  // The layout pass: the glyph box and the pen's end, in atlas pixels.
  void layOut(const Text& text, BitmapTextLayout& layout) const;
};

}  // namespace qh
