#include "graphics/image/image_decoder.h"

#include <lz4.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "core/bit_stream.h"

namespace qh {
namespace {

// Pixels are built as 32-bit words with channel c in bits 8c to 8c+7 and
// stored as they lie in memory.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kMaxPaletteEntries = std::uint64_t{1} << 31;

// Reads fields of up to 32 bits from the most significant bit of each byte
// down. Never reads past the data: missing bits are 0.
class MsbBitReader {
 public:
  explicit MsbBitReader(std::span<const std::uint8_t> data)
      : at_(data.data()), end_(data.data() + data.size()) {}

  std::uint32_t take(int count) {
    if (count == 0) return 0;
    if (held_ < count) refill();
    const auto value = static_cast<std::uint32_t>(bits_ >> (64 - count));
    bits_ <<= count;
    held_ = std::max(held_ - count, 0);
    return value;
  }
  bool exhausted() const { return held_ == 0 && at_ == end_; }

 private:
  void refill() {
    while (held_ <= 56 && at_ < end_) {
      bits_ |= std::uint64_t{*at_++} << (56 - held_);
      held_ += 8;
    }
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;  // unread bits at the top, zeros below them
  int held_ = 0;
};

void fillPixels(std::uint8_t* at, std::uint64_t count, std::uint32_t pixel) {
  constexpr std::uint64_t kBlockPixels = 64;
  if (count < kBlockPixels) {
    for (std::uint64_t i = 0; i < count; ++i) std::memcpy(at + 4 * i, &pixel, 4);
    return;
  }
  // Long runs: whole blocks of the pixel, copied from a block that stays in
  // the cache, run at close to memset speed.
  alignas(64) std::uint8_t block[kBlockPixels * 4];
  for (std::uint64_t i = 0; i < kBlockPixels; ++i) std::memcpy(block + 4 * i, &pixel, 4);
  const std::uint64_t bytes = count * 4;
  std::uint64_t done = 0;
  for (; done + sizeof block <= bytes; done += sizeof block)
    std::memcpy(at + done, block, sizeof block);
  std::memcpy(at + done, block, bytes - done);
}

// The constant pixel with the colour's bytes put into the varying channels,
// its least significant byte into the first.
std::uint32_t spreadColour(const ImageLayout& layout, std::uint32_t colour) {
  std::uint32_t pixel = layout.constantPixel;
  for (int i = 0; i < layout.varyingCount; ++i)
    pixel |= ((colour >> (8 * i)) & 0xFF) << (8 * layout.varying[i]);
  return pixel;
}

int indexBitsFor(std::uint64_t entries) { return entries <= 1 ? 0 : std::bit_width(entries - 1); }

}  // namespace

void decodeImagePixels(const ImageLayout& layout, std::span<const std::uint8_t> data,
                       std::uint8_t* destination) {
  const std::uint64_t total = std::uint64_t{layout.width} * layout.height;
  // Without a varying channel every palette entry and colour is the constant
  // pixel: the stream cannot change anything.
  if (layout.varyingCount == 0) {
    fillPixels(destination, total, layout.constantPixel);
    return;
  }
  const bool indexed = layout.indexBits > 0;
  const int valueBits = indexed ? layout.indexBits : 8 * layout.varyingCount;
  MsbBitReader bits(data);
  std::uint64_t written = 0;
  while (written < total) {
    if (bits.exhausted()) {
      // Every further run would read zeros: one pixel each, all alike.
      const std::uint32_t pixel = indexed ? layout.palette[0] : layout.constantPixel;
      fillPixels(destination + 4 * written, total - written, pixel);
      return;
    }
    const std::uint64_t repeats = std::uint64_t{bits.take(layout.runBits)} + 1;
    const std::uint32_t value = bits.take(valueBits);
    const std::uint32_t pixel = indexed ? layout.palette[value] : spreadColour(layout, value);
    const std::uint64_t count = std::min(repeats, total - written);
    fillPixels(destination + 4 * written, count, pixel);
    written += count;
  }
}

int decodeImageEntry(StreamPtr entry, std::uint32_t maxDimension, ImageDestination& destination) {
  if (isNullStream(entry)) return 1;
  BitReader reader;
  reader.setStream(std::move(entry));

  std::uint8_t header = reader.readU8();
  if (header & 0x80) {
    const std::uint64_t decodedSize = reader.readUIntLE((header >> 1) & 7);
    if (decodedSize > kMaxBlockSize) return 2;
    const std::int64_t left = reader.stream().size() - reader.stream().tell();
    if (left < 0 || static_cast<std::uint64_t>(left) > kMaxBlockSize) return 3;
    const auto compressedSize = static_cast<std::uint64_t>(left);
    // LZ4 cannot have made more than this of what is left: refuse a size
    // taken from garbage before allocating it.
    if (decodedSize > kLz4MaxRatio * compressedSize + kLz4RatioSlack) return 2;
    std::unique_ptr<std::uint8_t[]> body(new (std::nothrow) std::uint8_t[decodedSize]);
    if (!body) return 2;
    std::unique_ptr<std::uint8_t[]> compressed(new (std::nothrow) std::uint8_t[compressedSize]);
    if (!compressed) return 3;
    const std::uint64_t got = reader.stream().read(compressed.get(), compressedSize);
    reader.setStream(nullptr);
    const int decoded =
        got < compressedSize
            ? -1
            : LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.get()),
                                  reinterpret_cast<char*>(body.get()),
                                  static_cast<int>(compressedSize), static_cast<int>(decodedSize));
    if (decoded < 0 || static_cast<std::uint64_t>(decoded) != decodedSize) return 4;
    compressed.reset();
    StreamPtr bodyStream = openBuffer(body.get(), static_cast<std::int64_t>(decodedSize), true);
    if (isNullStream(bodyStream)) return 2;
    body.release();
    reader.setStream(std::move(bodyStream));
    header = reader.readU8();
  }

  const std::uint8_t flags = reader.readU8();
  ImageLayout layout;
  layout.width = static_cast<std::uint32_t>(reader.readUIntLE(((header >> 5) & 3) + 1));
  layout.height = static_cast<std::uint32_t>(reader.readUIntLE(((header >> 3) & 3) + 1));
  if (layout.width * layout.height == 0) return 5;
  layout.runBits = flags >> 4;
  for (int channel = 0; channel < 4; ++channel) {
    if (flags & (8 >> channel))
      layout.varying[layout.varyingCount++] = channel;
    else
      layout.constantPixel |= std::uint32_t{reader.readU8()} << (8 * channel);
  }
  if (reader.stream().failed()) return 6;

  std::unique_ptr<std::uint32_t[]> palette;
  if (const int paletteSizeBytes = header & 7; paletteSizeBytes != 0) {
    const std::uint64_t entries = reader.readUIntLE(paletteSizeBytes);
    if (entries > kMaxPaletteEntries) return 7;
    const std::uint64_t paletteBytes = entries * static_cast<std::uint64_t>(layout.varyingCount);
    const std::int64_t left = reader.stream().size() - reader.stream().tell();
    if (reader.stream().failed() || left < 0 || paletteBytes > static_cast<std::uint64_t>(left))
      return 8;
    layout.indexBits = indexBitsFor(entries);
    // Without a varying channel every entry is the constant pixel: one will do.
    const std::uint64_t slots = layout.varyingCount == 0 ? 1 : std::uint64_t{1} << layout.indexBits;
    palette.reset(new (std::nothrow) std::uint32_t[slots]);
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[paletteBytes]);
    if (!palette || !bytes) return 7;
    if (reader.stream().read(bytes.get(), paletteBytes) < paletteBytes || reader.stream().failed())
      return 8;
    // Entries past the stored ones get the varying channels 0.
    std::fill_n(palette.get(), slots, layout.constantPixel);
    if (layout.varyingCount > 0) {
      for (std::uint64_t i = 0; i < entries; ++i) {
        std::uint32_t colour = 0;
        for (int v = 0; v < layout.varyingCount; ++v)
          colour |= std::uint32_t{bytes[i * layout.varyingCount + v]} << (8 * v);
        palette[i] = spreadColour(layout, colour);
      }
    }
    layout.palette = palette.get();
  }

  if (layout.width > maxDimension || layout.height > maxDimension) {
    destination.refuseSize(layout.width, layout.height);
    return 9;
  }
  const std::int64_t left =
      std::max<std::int64_t>(reader.stream().size() - reader.stream().tell(), 0);
  const auto dataSize = static_cast<std::uint64_t>(left);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[dataSize]);
  if (!data) return 9;
  std::uint8_t* pixels = destination.prepare(layout.width, layout.height);
  if (!pixels) return 9;
  if (reader.stream().read(data.get(), dataSize) < dataSize || reader.stream().failed()) return 10;
  decodeImagePixels(layout, {data.get(), dataSize}, pixels);
  return 0;
}

}  // namespace qh
