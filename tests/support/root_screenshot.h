#pragma once

// The X display's root window as `xwd -root` saves it, read back as RGB
// pixels, for tests that look at what reached the screen. Header-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qh {

struct Rgb {
  std::uint8_t r, g, b;
};

// The root window as `xwd -root` writes it: a big-endian header of 25 words
// and the window name, the colour map, then the pixels in the header's byte
// order.
struct Screenshot {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgb> pixels;

  // How many pixels match, and their bounding box.
  struct Area {
    std::size_t count = 0;
    std::uint32_t left = ~0u, top = ~0u, right = 0, bottom = 0;
  };
  Area where(const std::function<bool(Rgb)>& match) const {
    Area area;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!match(pixels[std::size_t{y} * width + x])) continue;
        ++area.count;
        area.left = std::min(area.left, x);
        area.top = std::min(area.top, y);
        area.right = std::max(area.right, x + 1);
        area.bottom = std::max(area.bottom, y + 1);
      }
    }
    return area;
  }
};

inline Screenshot takeScreenshot() {
  test::TempFolder folder;
  const std::string path = (folder.path() / "root.xwd").string();
  Screenshot shot;
  if (!test::runDisplayCommand("xwd -root -silent -out '" + path + "' 2>/dev/null")) return shot;
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto word = [&](std::size_t index) {
    const std::uint8_t* p = bytes.data() + index * 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  if (bytes.size() < 100) return shot;
  const std::uint32_t headerSize = word(0), byteOrder = word(7), bitsPerPixel = word(11),
                      bytesPerLine = word(12), redMask = word(14), greenMask = word(15),
                      blueMask = word(16), colours = word(19);
  EXPECT_EQ(word(2), 2u) << "ZPixmap";
  const std::uint32_t pixelBytes = bitsPerPixel / 8;
  EXPECT_TRUE(pixelBytes == 3 || pixelBytes == 4) << bitsPerPixel;
  const std::uint32_t width = word(4), height = word(5);
  const std::size_t start = headerSize + std::size_t{colours} * 12;
  if (bytes.size() < start + std::size_t{bytesPerLine} * height) return shot;
  auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
    while (mask && !(mask & 1)) {
      mask >>= 1;
      pixel >>= 1;
    }
    return static_cast<std::uint8_t>(pixel & mask);
  };
  shot.width = width;
  shot.height = height;
  shot.pixels.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p =
          bytes.data() + start + std::size_t{y} * bytesPerLine + std::size_t{x} * pixelBytes;
      std::uint32_t pixel = 0;
      for (std::uint32_t i = 0; i < pixelBytes; ++i) {
        const std::uint32_t byte = p[byteOrder == 0 ? pixelBytes - 1 - i : i];
        pixel = pixel << 8 | byte;
      }
      shot.pixels[std::size_t{y} * width + x] = {channel(pixel, redMask), channel(pixel, greenMask),
                                                 channel(pixel, blueMask)};
    }
  }
  return shot;
}

}  // namespace qh
