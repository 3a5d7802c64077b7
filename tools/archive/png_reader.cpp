#include "tools/archive/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "core/file_streams.h"

namespace qh::tools {
namespace {

// libpng reports failures by a long jump back into the function that set
// it up; those functions hold nothing that needs destroying.
struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Opened by its UTF-8 name through the engine's file streams (a C FILE
  // would take the name in the ANSI code page on Windows).
  StreamPtr file;
  char message[256] = "";
  ~PngDecoder() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void readFromStream(png_structp png, png_bytep destination, png_size_t count) {
  auto* decoder = static_cast<PngDecoder*>(png_get_io_ptr(png));
  if (decoder->file->read(destination, count) != count) png_error(png, "the file ends early");
}

void onPngError(png_structp png, png_const_charp message) {
  auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
  std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Reads the header and sets up 8-bit BGRA rows with every pass joined. No
// gamma, chromaticity or colour profile chunk changes the samples.
bool readHeader(PngDecoder& decoder, std::uint32_t& width, std::uint32_t& height) {
  if (setjmp(png_jmpbuf(decoder.png))) return false;
  png_set_read_fn(decoder.png, &decoder, readFromStream);
  png_read_info(decoder.png, decoder.info);
  const png_byte colourType = png_get_color_type(decoder.png, decoder.info);
  const bool keyed = png_get_valid(decoder.png, decoder.info, PNG_INFO_tRNS) != 0;
  png_set_expand(decoder.png);  // palettes, grey below 8 bits and tRNS
  png_set_scale_16(decoder.png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(decoder.png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !keyed)
    png_set_add_alpha(decoder.png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(decoder.png);
  png_set_interlace_handling(decoder.png);
  png_read_update_info(decoder.png, decoder.info);
  width = png_get_image_width(decoder.png, decoder.info);
  height = png_get_image_height(decoder.png, decoder.info);
  if (png_get_rowbytes(decoder.png, decoder.info) != std::size_t{width} * 4)
    png_error(decoder.png, "unexpected row layout");
  return true;
}

bool readRows(PngDecoder& decoder, png_bytepp rows) {
  if (setjmp(png_jmpbuf(decoder.png))) return false;
  png_read_image(decoder.png, rows);
  png_read_end(decoder.png, nullptr);
  return true;
}

}  // namespace

std::string readPng(const std::string& path, PngPixels& pixels) {
  PngDecoder decoder;
  decoder.file = openFileReader(path, path);
  if (isNullStream(decoder.file)) return path + ": not a readable PNG (cannot open the file)";
  png_byte signature[8] = {};
  if (decoder.file->read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return path + ": not a readable PNG (no PNG signature)";
  decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, onPngError, onPngWarning);
  if (decoder.png) decoder.info = png_create_info_struct(decoder.png);
  if (!decoder.info) return path + ": too large to convert";
  png_set_sig_bytes(decoder.png, 8);
  std::uint32_t width = 0, height = 0;
  if (!readHeader(decoder, width, height))
    return path + ": not a readable PNG (" + decoder.message + ")";
  if (width > kLargestPictureSide || height > kLargestPictureSide)
    return path + ": " + std::to_string(width) + "x" + std::to_string(height) +
           " has a side above " + std::to_string(kLargestPictureSide) +
           ", the largest picture side the engine loads";
  std::vector<png_bytep> rows;
  try {
    pixels.bgra.assign(std::size_t{width} * height * 4, 0);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    return path + ": too large to convert";
  } catch (const std::length_error&) {
    return path + ": too large to convert";
  }
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = pixels.bgra.data() + std::size_t{y} * width * 4;
  if (!readRows(decoder, rows.data())) return path + ": corrupt PNG (" + decoder.message + ")";
  pixels.width = width;
  pixels.height = height;
  return "";
}

}  // namespace qh::tools
