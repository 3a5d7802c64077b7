#include "tools/archive/png_reader.h"

#include <png.h>

#include <cstring>
#include <new>

namespace qh::tools {

std::string readPng(const std::string& path, PngPixels& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return path + ": not a readable PNG (" + image.message + ")";
  image.format = PNG_FORMAT_BGRA;
  // Without this, 16-bit files lacking gAMA are taken as linear and re-encoded.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  try {
    pixels.bgra.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return path + ": too large to convert";
  }
  if (!png_image_finish_read(&image, nullptr, pixels.bgra.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return path + ": corrupt PNG (" + message + ")";
  }
  pixels.width = image.width;
  pixels.height = image.height;
  return "";
}

}  // namespace qh::tools
