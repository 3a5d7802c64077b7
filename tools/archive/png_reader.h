#pragma once

// PNG files as 8-bit blue-green-red-alpha pixels, not premultiplied, rows in
// file order (the file's first row first). Every PNG colour type, bit depth
// and interlacing is accepted; 16-bit samples are scaled to 8 bits. Samples
// are taken as stored: gAMA, cHRM, sRGB and iCCP chunks change no pixel.

#include <cstdint>
#include <string>
#include <vector>

namespace qh::tools {

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width x height x 4 bytes
};

// "" on success; otherwise a message naming the file.
std::string readPng(const std::string& path, PngPixels& pixels);

}  // namespace qh::tools
