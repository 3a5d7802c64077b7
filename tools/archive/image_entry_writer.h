#pragma once

// Image entries for the packer: pixels (8-bit blue-green-red-alpha, rows top
// first) encoded in the engine's image format, and the conversions the image
// options ask of the pixels.

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qh::tools {

// Choices the encoder makes by size unless told; tests force each of them.
struct ImageEncoding {
  std::optional<bool> palette;     // only where the image has 2 or more colours
  std::optional<int> runBits;      // N, 0 to 15
  std::optional<bool> compressed;  // the LZ4 wrapper
};

// The entry for `width` x `height` pixels: constant channels left out, a
// palette where it is smaller, the run field width of the smallest stream,
// the LZ4 wrapper where it is smaller. The same pixels give the same bytes.
std::vector<std::uint8_t> encodeImageEntry(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                           std::uint32_t height,
                                           const ImageEncoding& encoding = {});

// The stored pixels for an option set. Rows are stored bottom row first,
// since the engine's y grows upward from an image's first row; "yFlip" keeps
// the file's order (top row first) instead. "preMultiply" (default true)
// multiplies each colour channel by alpha: in linear light for a picture the
// engine samples as sRGB (the sRGB byte of decoded c x alpha / 255), and as
// stored, c to (c * alpha + 127) / 255, where "alphaMap", "spinMap" or
// "srgb" false give it a linear format. The other options leave the pixels
// alone.
void applyImageOptions(std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height,
                       const Json::Value& options);

}  // namespace qh::tools
