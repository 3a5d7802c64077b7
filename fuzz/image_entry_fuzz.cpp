// Image entries through the decoder, into memory of the size they declare
// (sides up to 2048, so that an input cannot ask for gigabytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stream.h"
#include "graphics/image/image_decoder.h"

namespace {

class Pixels final : public qh::ImageDestination {
 public:
  std::uint8_t* prepare(std::uint32_t width, std::uint32_t height) override {
    bytes.assign(std::size_t{width} * height * 4, 0);
    return bytes.data();
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pixels pixels;
  qh::decodeImageEntry(qh::openBuffer(data, static_cast<std::int64_t>(size), false), 2048, pixels);
  return 0;
}
