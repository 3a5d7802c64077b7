#pragma once

// Decoded pixels kept in a vector. The memory is prefilled with one byte
// value, so that a test can tell the pixels a decoder left alone.

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/image/image_decoder.h"

namespace qh::test {

class VectorDestination final : public ImageDestination {
 public:
  explicit VectorDestination(std::uint8_t fill = 0xCD) : fill_(fill) {}
  std::uint8_t* prepare(std::uint32_t w, std::uint32_t h) override {
    width = w;
    height = h;
    bytes.assign(std::size_t{w} * h * 4, fill_);
    return bytes.data();
  }
  // The pixels as 32-bit words, in the decoder's byte order.
  std::vector<std::uint32_t> pixels() const {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;

 private:
  std::uint8_t fill_;
};

}  // namespace qh::test
