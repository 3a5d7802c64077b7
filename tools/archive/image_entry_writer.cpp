/*
 * Turns blue-green-red-alpha pixels into the bytes of an image entry, and changes pixels in place
 * as the image options ask. Option changes have to come before encoding, since the encoder takes
 * the pixels as final. Encoding first finds the channels that vary, packs them into one colour
 * value per pixel and collects runs of equal colours. From those runs it works out the cost of
 * storing colours or palette indices, then writes the header, constant channels, palette and bit
 * stream, and lastly tries the LZ4 wrapper.
 */
#include "tools/archive/image_entry_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "core/bit_stream.h"
#include "graphics/drawing/colour_space.h"
#include "graphics/image/image_entry_name.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh::tools {
namespace {

// The outer header of a compressed entry: bit 7 set, k in bits 1 to 3.
constexpr Lz4BlockFormat kImageWrapperFormat{0x0E, 1, false};

// Writes fields from their most significant bit down, running on across
// bytes, as the engine's image decoder reads them.
class MsbBitWriter {
 public:
  // Appends to the caller's vector, which must outlive the writer. Call finish() after the last
  // put, or a part-filled byte is lost.
  explicit MsbBitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // On a fresh writer put(5, 3) sets bits 7 and 5, so the byte holds 0xA0 so far. With 0 bits it
  // writes nothing, as happens for a run field of width 0.
  void put(std::uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      current_ = static_cast<std::uint8_t>(current_ | (((value >> bit) & 1) << (7 - used_)));
      if (++used_ == 8) flush();
    }
  }
  void finish() {
    if (used_) flush();
  }

 private:
  void flush() {
    out_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }
  std::vector<std::uint8_t>& out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Equal neighbours in row order; a run may go on from one row into the next.
struct Run {
  std::uint32_t colour;
  std::uint64_t length;
};

// 0 and 255 take one byte, 256 takes two. The limit of 8 is tested first, so the shift stays below
// 64.
int bytesFor(std::uint64_t value) {
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A run longer than 2^runBits is split: 5 pixels with 2 run bits need two fields, which cost 20
// bits with 8 value bits.
std::uint64_t streamBits(const std::vector<Run>& runs, int runBits, int valueBits) {
  const std::uint64_t perField = std::uint64_t{1} << runBits;
  std::uint64_t bits = 0;
  for (const Run& run : runs)
    bits +=
        (run.length + perField - 1) / perField * static_cast<std::uint64_t>(runBits + valueBits);
  return bits;
}

// The run field width with the fewest bits, or the forced one.
int bestRunBits(const std::vector<Run>& runs, int valueBits, std::optional<int> forced,
                std::uint64_t& bits) {
  // The width must fit the upper four bits of the second header byte, hence the clamp. The search
  // below starts from 0 and keeps the narrower field on a tie.
  int best = forced ? std::clamp(*forced, 0, 15) : 0;
  bits = streamBits(runs, best, valueBits);
  if (forced) return best;
  for (int n = 1; n <= 15; ++n) {
    const std::uint64_t candidate = streamBits(runs, n, valueBits);
    if (candidate < bits) {
      bits = candidate;
      best = n;
    }
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> encodeImageEntry(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                           std::uint32_t height, const ImageEncoding& encoding) {
  const std::uint64_t count = std::uint64_t{width} * height;
  auto pixelAt = [&](std::uint64_t i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgra.data() + 4 * i, 4);
    return pixel;
  };
  const std::uint32_t first = count ? pixelAt(0) : 0;
  std::uint32_t differs = 0;
  // A bit set here differs from the first pixel somewhere; a channel whose eight bits stay 0 is
  // constant.
  for (std::uint64_t i = 1; i < count; ++i) differs |= pixelAt(i) ^ first;
  int varying[4];
  int varyingCount = 0;
  std::uint8_t flags = 0;
  for (int channel = 0; channel < 4; ++channel) {
    if ((differs >> (8 * channel)) & 0xFF) {
      varying[varyingCount++] = channel;
      flags = static_cast<std::uint8_t>(flags | (8 >> channel));
    }
  }
  // With blue and alpha varying, pixel 0x80FF0010 becomes 0x8010: blue in the low byte, alpha in
  // the next.
  auto colourOf = [&](std::uint32_t pixel) {
    std::uint32_t colour = 0;
    for (int v = 0; v < varyingCount; ++v)
      colour |= ((pixel >> (8 * varying[v])) & 0xFF) << (8 * v);
    return colour;
  };

  std::vector<Run> runs;
  std::vector<std::uint32_t> paletteColours;  // by first appearance
  std::unordered_map<std::uint32_t, std::uint32_t> paletteIndex;
  if (varyingCount > 0) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint32_t colour = colourOf(pixelAt(i));
      if (!runs.empty() && runs.back().colour == colour)
        ++runs.back().length;
      else
        runs.push_back({colour, 1});
      // emplace fails for a colour already known, so an index is the colour's position in
      // paletteColours.
      if (paletteIndex.emplace(colour, static_cast<std::uint32_t>(paletteColours.size())).second)
        paletteColours.push_back(colour);
    }
  }

  // Without a varying channel the stream is empty; otherwise the cheaper of
  // colours and palette indices, each with its best run field width.
  const std::uint64_t entries = paletteColours.size();
  std::uint64_t plainBits = 0;
  const int plainRunBits = bestRunBits(runs, 8 * varyingCount, encoding.runBits, plainBits);
  bool usePalette = false;
  int runBits = varyingCount ? plainRunBits : 0;
  int indexBits = 0;
  if (entries >= 2) {
    // Indices run from 0 to entries - 1, so 5 colours need 3 bits and 256 need 8.
    indexBits = std::bit_width(entries - 1);
    std::uint64_t paletteBits = 0;
    const int paletteRunBits = bestRunBits(runs, indexBits, encoding.runBits, paletteBits);
    // The palette has to win after paying for its colours and its count field; on a tie the plain
    // colours stay.
    const std::uint64_t plainBytes = (plainBits + 7) / 8;
    const std::uint64_t paletteBytes = (paletteBits + 7) / 8 +
                                       entries * static_cast<std::uint64_t>(varyingCount) +
                                       static_cast<std::uint64_t>(bytesFor(entries));
    usePalette = encoding.palette ? *encoding.palette : paletteBytes < plainBytes;
    if (usePalette) runBits = paletteRunBits;
  }

  const int widthBytes = std::min(bytesFor(width), 4);
  const int heightBytes = std::min(bytesFor(height), 4);
  const int paletteFieldBytes = usePalette ? bytesFor(entries) : 0;
  std::vector<std::uint8_t> body;
  // 300x200 without a palette gives 0x20: two width bytes, one height byte. Bit 7 stays clear,
  // which tells a bare entry from a wrapped one.
  body.push_back(static_cast<std::uint8_t>((widthBytes - 1) << 5 | (heightBytes - 1) << 3 |
                                           paletteFieldBytes));
  body.push_back(static_cast<std::uint8_t>(runBits << 4 | flags));
  appendLittleEndian(body, width, widthBytes);
  appendLittleEndian(body, height, heightBytes);
  // Constant channels are stored once, from the first pixel; an image without pixels stores four
  // zeros.
  for (int channel = 0; channel < 4; ++channel)
    if (!(flags & (8 >> channel)))
      body.push_back(static_cast<std::uint8_t>(first >> (8 * channel)));
  if (usePalette) {
    appendLittleEndian(body, entries, paletteFieldBytes);
    for (std::uint32_t colour : paletteColours) appendLittleEndian(body, colour, varyingCount);
  }
  if (varyingCount > 0) {
    MsbBitWriter stream(body);
    const std::uint64_t perField = std::uint64_t{1} << runBits;
    const int valueBits = usePalette ? indexBits : 8 * varyingCount;
    for (const Run& run : runs) {
      const std::uint32_t value = usePalette ? paletteIndex[run.colour] : run.colour;
      // A part is at least 1, so one less is stored: 10 pixels with 2 run bits go out as 3, 3 and
      // 1.
      for (std::uint64_t left = run.length; left > 0;) {
        const std::uint64_t part = std::min(left, perField);
        stream.put(static_cast<std::uint32_t>(part - 1), runBits);
        stream.put(value, valueBits);
        left -= part;
      }
    }
    stream.finish();
  }

  const bool tryWrapper = encoding.compressed.value_or(true);
  if (tryWrapper) {
    std::vector<std::uint8_t> wrapped = encodeLz4Block(body, kImageWrapperFormat);
    // A forced wrapper is kept even when it is larger; an empty result falls back to the bare
    // body.
    if (!wrapped.empty() && (encoding.compressed || wrapped.size() < body.size())) {
      wrapped[0] |= 0x80;
      return wrapped;
    }
  }
  return body;
}

void applyImageOptions(std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height,
                       const Json::Value& options) {
  const std::size_t rowBytes = std::size_t{width} * 4;
  // bottom is one past the row to swap. With 5 rows, 0 and 4 then 1 and 3 change places, and row 2
  // stays.
  if (!imageTruthOption(options, "yFlip", false))
    for (std::uint32_t top = 0, bottom = height; top + 1 < bottom; ++top, --bottom)
      std::swap_ranges(bgra.begin() + top * rowBytes, bgra.begin() + (top + 1) * rowBytes,
                       bgra.begin() + (bottom - 1) * rowBytes);
  if (!imageTruthOption(options, "preMultiply", true)) return;
  // A picture sampled through an sRGB format is decoded before it is
  // blended, so its colours are multiplied in linear light; linear formats
  // take the bytes as they are.
  const bool srgb = imageIsSrgb(options);
  // Alpha itself is left as it is. Adding 127 rounds to the nearest value: 200 at alpha 128
  // becomes 100.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const std::uint8_t alpha = bgra[i + 3];
    for (int c = 0; c < 3; ++c)
      bgra[i + c] = srgb ? premultiplySrgbByte(bgra[i + c], alpha)
                         : static_cast<std::uint8_t>((bgra[i + c] * alpha + 127u) / 255u);
  }
}

}  // namespace qh::tools
