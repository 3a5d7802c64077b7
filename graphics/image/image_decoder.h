#pragma once

// The engine's compact image format, decoded into 8-bit blue-green-red-alpha
// pixels. Free of the GPU: the pixels go wherever the caller's destination
// says (the mapped staging memory of an upload in the engine), so every step
// runs in unit tests.
//
// Entry: an image body, or bit 7 set, k = bits 1-3, a k-byte size D and one
// LZ4 block decompressing to the D-byte body. Body: header byte (width and
// height field sizes, palette-size field size), flags byte (varying channels,
// run field width N), W, H, the constant channels, the palette, then an
// MSB-first stream of runs (N bits of repeat count, then a palette index or
// the varying channels' bytes).

#include <cstdint>
#include <span>

#include "core/stream.h"

namespace qh {

// Everything the run stream needs to be turned into pixels.
struct ImageLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int runBits = 0;                         // N, 0 to 15
  int indexBits = 0;                       // P: 0 when the runs carry colours
  int varyingCount = 0;                    // V, 0 to 4
  int varying[4] = {};                     // the varying channels, ascending
  std::uint32_t constantPixel = 0;         // the constant channels, the varying ones 0
  const std::uint32_t* palette = nullptr;  // 2^P pixels when P > 0
};

// Writes width x height pixels (4 bytes each, rows tightly packed) into
// `destination` from the run stream in `data`. Bits missing at the end of the
// data read as 0, so every pixel is written, whatever the data holds.
void decodeImagePixels(const ImageLayout& layout, std::span<const std::uint8_t> data,
                       std::uint8_t* destination);

// Where the pixels of a decoded entry go.
class ImageDestination {
 public:
  virtual ~ImageDestination() = default;
  // Memory for width x height pixels, or null when there is none (code 9).
  virtual std::uint8_t* prepare(std::uint32_t width, std::uint32_t height) = 0;
  // Told of an entry whose side is above the largest (code 9 follows).
  virtual void refuseSize(std::uint32_t /*width*/, std::uint32_t /*height*/) {}
};

// Reads the entry from `entry` (null stream: code 1) and decodes it into the
// destination's memory. Returns 0, or the failure code 1 to 10; on code 10
// the destination was prepared and its memory holds nothing useful. Sizes
// the entry's bytes cannot justify fail before anything is allocated.
int decodeImageEntry(StreamPtr entry, std::uint32_t maxDimension, ImageDestination& destination);

}  // namespace qh
