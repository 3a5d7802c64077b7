/*
 * Measures and draws a Text from glyph rectangles on atlas pages. measure keeps an unscaled glyph
 * box and a scale-and-rotation matrix in the text's cache, and derives the text's ink and pen
 * boxes from them. draw measures first, then forEachGlyphQuad reads that matrix and moves a
 * transform from glyph to glyph, and drawGlyphs puts each result on the target. Layout and drawing
 * share walkGlyphs, so advances, kerning and line feeds agree in both.
 */
#include <algorithm>
#include <cmath>

#include "core/saturating.h"
#include "graphics/drawing/render_target.h"
#include "graphics/text/font.h"
#include "graphics/text/text.h"
#include "graphics/text/utf8.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"

namespace qh {
namespace {

// Size and spacing can push coordinates beyond 32 bits, where a plain cast from double is
// undefined.
std::int32_t floorOf(double value) { return saturatingCast<std::int32_t>(std::floor(value)); }
std::int32_t ceilOf(double value) { return saturatingCast<std::int32_t>(std::ceil(value)); }

// The one walk of the layout and draw passes: `lineFeed(pen x, line step)`
// at each line feed, `glyph(glyph, kerning, pen x)` before each glyph's
// advance. Returns the pen's end on the last line.
template <class LineFeed, class Glyph>
double walkGlyphs(const BitmapFont& font, const Text& text, LineFeed lineFeed, Glyph glyph) {
  double penX = 0;
  // The first glyph of the text looks its kerning up under code point 0, and the first after a
  // line feed under 10.
  std::uint32_t previous = 0;
  // NaN spacing moves no line.
  const double lineStep = static_cast<double>(font.lineHeight) * text.spacing;
  const double step = std::isnan(lineStep) ? 0 : lineStep;
  const char* cursor = text.string.data();
  const char* end = cursor + text.string.size();
  while (cursor < end) {
    const std::uint32_t codePoint = nextUtf8CodePoint(cursor, end);
    if (codePoint == 10) {
      // The callback needs the pen before it is reset, because the draw pass moves back by that
      // amount.
      lineFeed(penX, step);
      penX = 0;
      previous = 10;
      continue;
    }
    const BitmapGlyph* found = font.glyphFor(codePoint);
    // Null means the font has no glyphs at all, so the walk ends at the first code point that is
    // not a line feed.
    if (!found) break;
    auto kerning = found->kerning.find(previous);
    const double k = kerning != found->kerning.end() ? kerning->second : 0;
    // The pen passed on excludes this glyph's kerning; a callback that places the glyph adds it
    // itself.
    glyph(*found, k, penX);
    penX += found->advance + k;
    previous = codePoint;
  }
  return penX;
}

}  // namespace

const BitmapGlyph* BitmapFont::glyphFor(std::uint32_t codePoint) const {
  auto found = glyphs.find(codePoint);
  if (found != glyphs.end()) return &found->second;
  return glyphs.empty() ? nullptr : &glyphs.rbegin()->second;
}

void BitmapFont::forEachGlyphQuad(const Text& text, const double start[12],
                                  const std::function<void(const GlyphQuad&)>& emit) const {
  // One quad is reused for the whole text, so `emit` must copy whatever it wants to keep.
  GlyphQuad quad{};
  double* m = quad.transform;
  std::copy(start, start + 12, m);
  // The layout matrix turns the target's axes: X' = d X + a Y, Y' = -a X + d Y,
  // so (x, y) lands where the bounds map it, (x d - y a, x a + y d).
  const auto* layout = dynamic_cast<const BitmapTextLayout*>(text.cache.get());
  const double d = layout ? layout->matrix[0][0] : 1;
  const double a = layout ? layout->matrix[0][1] : 0;
  for (int i = 0; i < 3; ++i) {
    // Both old components are saved first, since each new axis needs both. At a quarter turn (d =
    // 0, a = 1) X' becomes Y and Y' becomes -X.
    const double x = m[i], y = m[3 + i];
    m[i] = d * x + a * y;
    m[3 + i] = -a * x + d * y;
  }
  m[9] += text.offsetX;
  m[10] += text.offsetY;
  // Moves along the current axes, so callers give distances in atlas pixels and the rotation and
  // scale are applied here.
  auto translate = [m](double x, double y) {
    m[9] += x * m[0] + y * m[3];
    m[10] += x * m[1] + y * m[4];
  };
  // Goes to the first baseline, the same height at which layOut starts.
  translate(0, base);
  walkGlyphs(
      *this, text, [&](double penX, double step) { translate(-penX, -step); },
      [&](const BitmapGlyph& glyph, double k, double) {
        translate(k + glyph.xOffset, -glyph.yOffset);
        // A glyph on a page the font lacks emits nothing, but the move after this block still
        // advances past it.
        if (glyph.page < pageCount) {
          quad.page = glyph.page;
          quad.x0 = glyph.x;
          quad.y0 = glyph.y;
          quad.x1 = static_cast<float>(glyph.x + glyph.width);
          // Page rows are counted the other way from the text's y. A glyph at (10, 30) of size 8
          // by 12 runs from (10, 30) to (18, 18).
          quad.y1 = static_cast<float>(glyph.y - glyph.height);
          emit(quad);
        }
        // Takes the offsets back, leaving a net move of advance + kerning as in walkGlyphs. With
        // kerning -1, xOffset 2 and advance 10 the moves are 1 and 8, in total 9. The line feed's
        // -penX depends on this match.
        translate(glyph.advance - glyph.xOffset, glyph.yOffset);
      });
}

void BitmapFont::draw(RenderTarget& target, Text& text, std::uint32_t instances) {
  measure(text);
  drawGlyphs(target, text, instances);
}

void BitmapFont::drawGlyphs(RenderTarget& target, const Text& text, std::uint32_t instances) const {
  target.pushTransform();
  double start[12];
  // Copied out because the target's top entry is overwritten for each glyph, while every quad is
  // computed from the original.
  std::copy(target.topTransform(), target.topTransform() + 12, start);
  forEachGlyphQuad(text, start, [&](const GlyphQuad& quad) {
    Resource* page = pages[quad.page];
    std::lock_guard lock(page->mutex);
    const auto* image = static_cast<const ImagePayload*>(page->payload);
    // Skipping an unloaded page shifts no other glyph, as each quad carries its full transform.
    if (!image || !image->image) return;
    std::copy(quad.transform, quad.transform + 12, target.topTransform());
    target.transformDirty = 1;
    const float p0[2] = {quad.x0, quad.y0};
    const float p1[2] = {quad.x1, quad.y1};
    target.drawImageQuad(*image->image, image->width, image->height, p0, p1, instances);
  });
  target.popTransform();
}

BitmapTextLayout& BitmapFont::cacheOf(Text& text) {
  // Null for a new text and for one whose cache came from an OutlineFont. The replacement starts
  // with both needs flags set, so everything is computed again.
  auto* cache = dynamic_cast<BitmapTextLayout*>(text.cache.get());
  if (!cache) {
    text.cache = std::make_unique<BitmapTextLayout>();
    cache = static_cast<BitmapTextLayout*>(text.cache.get());
  }
  // The text's change flags are moved into the cache before being cleared, and stay pending there
  // until measure has finished.
  if (text.stringChanged || text.fontChanged) cache->needsLayout = true;
  if (text.layoutChanged) cache->needsTransform = true;
  text.stringChanged = text.fontChanged = text.layoutChanged = text.imageChanged = false;
  return *cache;
}

void BitmapFont::layOut(const Text& text, BitmapTextLayout& layout) const {
  // The box starts as 0 to 1 on both axes and only grows, so an empty string still measures one
  // pixel.
  double minX = 0, minY = 0, maxX = 1, maxY = 1;
  double baseline = base;
  const double penEnd = walkGlyphs(
      *this, text, [&](double, double step) { baseline -= step; },
      [&](const BitmapGlyph& glyph, double k, double penX) {
        const double x0 = penX + k + glyph.xOffset;
        minX = std::min(minX, x0);
        maxX = std::max(maxX, x0 + glyph.width);
        // yOffset counts downwards. With the baseline at 20, yOffset 5 and height 10, the glyph
        // covers y from 5 to 15.
        minY = std::min(minY, baseline - glyph.yOffset - glyph.height);
        maxY = std::max(maxY, baseline - glyph.yOffset);
      });
  layout.minX = floorOf(minX);
  layout.minY = floorOf(minY);
  layout.maxX = ceilOf(maxX);
  layout.maxY = ceilOf(maxY);
  layout.penEndX = saturatingCast<std::int64_t>(penEnd);
  // Spacing can make the baseline fractional: 20 less a step of 37.5 is -17.5, floored to -18.
  // penEnd is a sum of whole advances and kernings and needs no rounding.
  layout.penEndY = saturatingCast<std::int64_t>(std::floor(baseline));
}

void BitmapFont::measure(Text& text) {
  BitmapTextLayout& layout = cacheOf(text);
  if (!layout.needsLayout && !layout.needsTransform) return;
  if (layout.needsLayout) layOut(text, layout);
  if (layout.needsTransform) {
    // Size 32 in a font of native size 16 scales by 2. An unset size or a native size of 0 gives
    // 1, which also avoids dividing by zero.
    const double k = text.sizeSet && nativeSize > 0 ? text.size / nativeSize : 1;
    const double a = std::sin(text.angle) * k;
    const double d = std::cos(text.angle) * k;
    const double rows[4][4] = {
        {d, a, 0, 0}, {-a, d, 0, 0}, {0, 0, 1, 0}, {text.offsetX, text.offsetY, 0, 1}};
    std::copy(&rows[0][0], &rows[0][0] + 16, &layout.matrix[0][0]);
  }
  // Read back from the matrix because a change of string alone reaches this point without
  // recomputing it.
  const double d = layout.matrix[0][0];
  const double a = layout.matrix[0][1];
  auto mapX = [&](double x, double y) { return x * d - y * a; };
  auto mapY = [&](double x, double y) { return x * a + y * d; };
  std::int32_t minX = 0, minY = 0, maxX = 1, maxY = 1;
  const double xs[2] = {static_cast<double>(layout.minX), static_cast<double>(layout.maxX)};
  const double ys[2] = {static_cast<double>(layout.minY), static_cast<double>(layout.maxY)};
  // All four corners are mapped, since rotation can make any of them the extreme. A box 10 wide
  // and 4 high, turned by a quarter, spans x from -4 to 1 (the starting maximum) and y from 0 to
  // 10.
  for (double x : xs)
    for (double y : ys) {
      // Floor, not truncation: a corner at -7.9999 still reaches pixel -8.
      minX = std::min(minX, floorOf(mapX(x, y)));
      minY = std::min(minY, floorOf(mapY(x, y)));
      maxX = std::max(maxX, ceilOf(mapX(x, y)));
      maxY = std::max(maxY, ceilOf(mapY(x, y)));
    }
  text.minX = minX;
  text.minY = minY;
  text.maxX = maxX;
  text.maxY = maxY;
  // The pen's end on the last baseline, mapped like the corners.
  const double endX =
      mapX(static_cast<double>(layout.penEndX), static_cast<double>(layout.penEndY));
  const double endY =
      mapY(static_cast<double>(layout.penEndX), static_cast<double>(layout.penEndY));
  // The pen box is the ink box stretched to the pen's end, so a trailing space or line feed can
  // enlarge it without any ink.
  text.penLeft = std::min(minX, floorOf(endX));
  text.penTop = std::min(minY, floorOf(endY));
  text.penRight = std::max(maxX, ceilOf(endX));
  text.penBottom = std::max(maxY, ceilOf(endY));
  // Cleared last; later calls return early until cacheOf sees another change.
  layout.needsLayout = layout.needsTransform = false;
}

}  // namespace qh
