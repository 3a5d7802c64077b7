/*
 * Turns a text into a white coverage image with FreeType and draws that image. The change flags of
 * a Text move into its cache through cacheOf; measure then refreshes only the boxes, while bake
 * also renders and uploads the glyphs, and draw bakes first when needed. Both passes run through
 * rasterize, without a buffer to find the ink box and with one to fill it, so the box must be
 * known before pixels are written. Each pass changes the face's size and transform, so callers
 * hold the font resource's mutex.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "core/saturating.h"
#include "graphics/drawing/render_target.h"
#include "graphics/text/font.h"
#include "graphics/text/text.h"
#include "graphics/text/text_counters.h"
#include "graphics/text/utf8.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

std::atomic<std::int64_t> bakes{0};

std::int32_t toInt32(double value) { return saturatingCast<std::int32_t>(value); }

// trunc(v), plus 1 when v is larger.
std::int32_t ceilToInt32(double value) {
  // 2.25 truncates to 2 and becomes 3; -2.25 truncates to -2, already its ceiling. INT32_MAX
  // stays, as adding 1 would overflow.
  const std::int32_t truncated = toInt32(value);
  return value > truncated && truncated < INT32_MAX ? truncated + 1 : truncated;
}

// Adds the coverage rows of the slot's bitmap into the buffer, clipped to it.
void addCoverage(const FT_Bitmap& bitmap, int left, int top, const Text& text,
                 std::uint8_t* buffer) {
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
  const std::int64_t width = static_cast<std::int64_t>(text.maxX) - text.minX;
  const std::int64_t height = static_cast<std::int64_t>(text.maxY) - text.minY;
  const std::int64_t pitch = bitmap.pitch < 0 ? -static_cast<std::int64_t>(bitmap.pitch)
                                              : static_cast<std::int64_t>(bitmap.pitch);
  for (std::int64_t i = 0; i < bitmap.rows; ++i) {
    // FreeType counts the bitmap's top upward from the origin, so the sign turns it into a row,
    // and subtracting minY makes the box's first row 0. With top = 5 and minY = -8, bitmap row 0
    // lands in buffer row 3.
    const std::int64_t row = -static_cast<std::int64_t>(top) - text.minY + i;
    if (row < 0 || row >= height) continue;
    // An upward-flowing bitmap keeps its top row last in memory.
    const std::uint8_t* source =
        bitmap.buffer + (bitmap.pitch < 0 ? (bitmap.rows - 1 - i) : i) * pitch;
    for (std::int64_t j = 0; j < bitmap.width; ++j) {
      const std::int64_t column = static_cast<std::int64_t>(left) - text.minX + j;
      if (column < 0 || column >= width) continue;
      // One-bit bitmaps pack eight pixels to a byte, highest bit first: pixel 10 is bit 5 of byte
      // 1, and a set bit becomes 255.
      const unsigned value = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY
                                 ? source[j]
                                 : ((source[j >> 3] >> (7 - (j & 7))) & 1u) * 255u;
      std::uint8_t* pixel = buffer + (row * width + column) * 4;
      for (int k = 0; k < 4; ++k)
        pixel[k] = static_cast<std::uint8_t>(std::min(255u, pixel[k] + value));
    }
  }
}

}  // namespace

std::int64_t outlineBakeCount() { return bakes.load(); }

void TextTextureRef::releaseImage() {
  if (!image) return;
  if (image->image) image->image->release();
  delete image;
  image = nullptr;
}

TextTextureRef& OutlineFont::cacheOf(Text& text) {
  auto* cache = dynamic_cast<TextTextureRef*>(text.cache.get());
  if (!cache) {
    text.cache = std::make_unique<TextTextureRef>();
    cache = static_cast<TextTextureRef*>(text.cache.get());
  }
  // A changed string, font or layout can move the ink box, so it needs both steps; an image change
  // alone keeps the box and only bakes again. The flags are cleared below, so from then on the
  // cache is the only record of pending work.
  if (text.stringChanged || text.fontChanged || text.layoutChanged) {
    cache->needsMeasure = true;
    cache->needsBake = true;
  } else if (cache->needsMeasure || text.imageChanged) {
    cache->needsBake = true;
  }
  text.stringChanged = text.fontChanged = text.layoutChanged = text.imageChanged = false;
  return *cache;
}

void OutlineFont::measure(Text& text) {
  // needsBake stays set, so a later bake still renders what was only measured here.
  if (cacheOf(text).needsMeasure) rasterize(text, nullptr);
}

void OutlineFont::bake(Text& text) {
  if (cacheOf(text).needsBake) {
    // Without a device the limit is 0, so bakeImage measures the text and makes no image.
    const std::uint32_t maxDimension =
        rendererDevice.device ? rendererDevice.properties.properties.limits.maxImageDimension2D : 0;
    bakeImage(text, maxDimension);
  }
}

void OutlineFont::draw(RenderTarget& target, Text& text, std::uint32_t instances) {
  // Comes first because the translation below uses minX and minY, which this call may change.
  bake(text);
  target.pushTransform();
  // The ink box's corner and the offset's integer part (its fraction is in
  // the image).
  target.translate(static_cast<double>(text.minX) + toInt32(std::floor(text.offsetX)),
                   static_cast<double>(text.minY) + toInt32(std::floor(text.offsetY)));
  const auto* cache = static_cast<const TextTextureRef*>(text.cache.get());
  if (cache && cache->image && cache->image->image)
    target.drawWholeImage(*cache->image->image, instances);
  target.popTransform();
}

void OutlineFont::rasterize(Text& text, std::uint8_t* buffer) {
  auto* cache = static_cast<TextTextureRef*>(text.cache.get());
  if (!buffer) {
    // The box starts as the unit square at the origin and only grows, so an empty text measures 1
    // by 1.
    text.minX = text.minY = 0;
    text.maxX = text.maxY = 1;
    if (cache) cache->needsMeasure = false;
  }
  const double c = std::cos(text.angle);
  const double s = std::sin(text.angle);
  FT_Matrix matrix;
  // The matrix is in 16.16 fixed point, so 65536 is 1. It rotates and also flips y: at angle 0 yy
  // is -65536, which makes the image's row numbers grow with height above the baseline.
  matrix.xx = saturatingCast<FT_Fixed>(c * 65536);
  matrix.xy = saturatingCast<FT_Fixed>(-s * 65536);
  matrix.yx = saturatingCast<FT_Fixed>(-s * 65536);
  matrix.yy = saturatingCast<FT_Fixed>(-c * 65536);
  double lineHeight;
  if (text.sizeSet) {
    // Sizes FreeType refuses leave the face at its previous size.
    const FT_F26Dot6 size = saturatingCast<std::int32_t>(text.size * 64);
    FT_Set_Char_Size(face_, size, 0, 96, 0);
    lineHeight = std::floor(text.spacing * static_cast<double>(size) / 48);
  } else {
    FT_Set_Char_Size(face_, 768, 0, 96, 0);
    lineHeight = std::floor(16 * text.spacing);
  }
  const double line64 = static_cast<double>(saturatingCast<std::int32_t>(lineHeight)) * 64;
  const bool kerning = FT_HAS_KERNING(face_);
  // Only the offset's fraction is rendered, in 1/64 pixels: 2.25 gives 16 here while draw moves
  // the image by 2, and -0.25 gives 48 while draw moves it by -1. An infinite offset has NaN as
  // its fraction, and the pen then starts at 0.
  const double fx = (text.offsetX - std::floor(text.offsetX)) * 64;
  const double fy = (text.offsetY - std::floor(text.offsetY)) * 64;
  double penX = std::isfinite(fx) && std::isfinite(fy) ? c * fx - s * fy : 0;
  double penY = std::isfinite(fx) && std::isfinite(fy) ? -s * fx - c * fy : 0;
  double lineX = penX, lineY = penY;
  FT_UInt previous = 0;
  const char* cursor = text.string.data();
  const char* end = cursor + text.string.size();
  while (cursor < end) {
    const std::uint32_t codePoint = nextUtf8CodePoint(cursor, end);
    if (codePoint == 10) {
      // The step to the next line goes through the same rotation and flip as the glyphs; at angle
      // 0 it is (0, line64).
      lineX += s * line64;
      lineY += c * line64;
      penX = lineX;
      penY = lineY;
      previous = 0;
      continue;
    }
    FT_UInt glyph = FT_Get_Char_Index(face_, codePoint);
    if (glyph == 0) glyph = FT_Get_Char_Index(face_, '?');
    if (kerning) {
      FT_Vector k{0, 0};
      FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &k);
      penX += c * static_cast<double>(k.x) - s * static_cast<double>(k.y);
      penY += -s * static_cast<double>(k.x) - c * static_cast<double>(k.y);
    }
    FT_Vector delta{saturatingCast<FT_Pos>(penX), saturatingCast<FT_Pos>(penY)};
    FT_Set_Transform(face_, &matrix, &delta);
    // A face's embedded strikes would ignore the transform: outlines only.
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP) !=
        0)
      continue;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (buffer) {
      addCoverage(bitmap, slot->bitmap_left, slot->bitmap_top, text, buffer);
    } else {
      text.minX = std::min(text.minX, slot->bitmap_left);
      text.minY = std::min(text.minY, -slot->bitmap_top);
      text.maxX = std::max<std::int32_t>(
          text.maxX, toInt32(static_cast<double>(slot->bitmap_left) + bitmap.width));
      text.maxY = std::max<std::int32_t>(
          text.maxY, toInt32(static_cast<double>(bitmap.rows) - slot->bitmap_top));
    }
    // FreeType has already put the advance through the matrix, so it is added without c and s.
    penX += static_cast<double>(slot->advance.x);
    penY += static_cast<double>(slot->advance.y);
    previous = glyph;
  }
  if (!buffer) {
    const double ex = penX / 64;
    const double ey = penY / 64;
    // The pen box also covers the point where the pen ended, so trailing spaces, which leave no
    // ink, count in the penRight that wrapText reads.
    text.penLeft = std::min(text.minX, toInt32(ex));
    text.penTop = std::min(text.minY, toInt32(ey));
    text.penRight = std::max(text.maxX, ceilToInt32(ex));
    text.penBottom = std::max(text.maxY, ceilToInt32(ey));
  }
}

void OutlineFont::bakeImage(Text& text, std::uint32_t maxDimension) {
  TextTextureRef& cache = cacheOf(text);
  // Cleared before the attempt: a bake that stops early is not repeated on each draw, only after
  // another change.
  cache.needsBake = false;
  if (cache.needsMeasure) rasterize(text, nullptr);
  bakes.fetch_add(1);
  const std::int64_t width = static_cast<std::int64_t>(text.maxX) - text.minX;
  const std::int64_t height = static_cast<std::int64_t>(text.maxY) - text.minY;
  // The old image goes first, so that an early return leaves nothing outdated to draw.
  cache.releaseImage();
  if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension) return;
  ImageUpload upload;
  upload.readers = kPainterReads;  // drawn as its Painter's "Texture" only
  if (!upload.createStaging(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
    return;
  // addCoverage adds to what the buffer holds, up to 255 where glyphs overlap, so it has to start
  // at zero.
  std::memset(upload.mapped, 0, static_cast<std::size_t>(width * height * 4));
  rasterize(text, upload.mapped);
  auto* holder = new (std::nothrow) ImagePayload;
  if (!holder) {
    upload.discard();
    return;
  }
  // Coverage is linear: white premultiplied by it is the same value in every
  // channel, which only a linear format samples as it is (an sRGB format
  // would decode the colour bytes and darken the edges).
  const int result = upload.finish(false, *holder);
  if (result >= 16 && holder->image) holder->image->destroy();
  if (result != 0) {
    delete holder;
    return;
  }
  cache.image = holder;
}

}  // namespace qh
