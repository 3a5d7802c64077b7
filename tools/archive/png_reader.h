#pragma once

// PNG files as 8-bit blue-green-red-alpha pixels, not premultiplied, rows in
// file order (the file's first row first). Every PNG colour type, bit depth
// and interlacing is accepted; 16-bit samples are scaled to 8 bits. Samples
// are taken as stored: gAMA, cHRM, sRGB and iCCP chunks change no pixel.

#include <cstdint>
#include <string>
#include <vector>

namespace qh::tools {

// The largest side of a picture the engine loads: the largest 2D image side
// of the graphics devices it runs on (Vulkan's maxImageDimension2D; 16384 on
// the devices it is made for). The engine refuses a larger picture when it
// loads, so the packer refuses it from the PNG header, before decoding.
inline constexpr std::uint32_t kLargestPictureSide = 16384;

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width x height x 4 bytes
};

// "" on success; otherwise a message naming the file. A picture with a side
// above kLargestPictureSide is refused before any pixel is decoded.
std::string readPng(const std::string& path, PngPixels& pixels);

}  // namespace qh::tools
