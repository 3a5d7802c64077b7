// PNG files as the packer reads them (libpng), before conversion.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/archive/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::tools::PngPixels pixels;
  qh::tools::readPng(qh::fuzz::writeInput("in.png", data, size), pixels);
  return 0;
}
