/*
 * Compresses a buffer into one LZ4 block behind its size, and behind the compressed size too when
 * the format is sized; the result is empty on failure.
 */
#include "tools/archive/lz4_block_writer.h"

#include <lz4.h>

namespace qh::tools {
namespace {

// The number of size bytes goes into the first byte: 300 is 0x012C, so a count of 2, then 2C and
// 01.
void appendSize(std::vector<std::uint8_t>& out, std::uint64_t size, const Lz4BlockFormat& format) {
  int bytes = 0;
  for (std::uint64_t v = size; v != 0; v >>= 8) ++bytes;
  out.push_back(static_cast<std::uint8_t>((bytes << format.shift) & format.mask));
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> encodeLz4Block(std::span<const std::uint8_t> data,
                                         const Lz4BlockFormat& format) {
  // LZ4 takes int sizes, so anything past the largest int is turned away before the cast.
  if (data.size() > 2147483647u) return {};
  const int inputSize = static_cast<int>(data.size());
  std::vector<char> compressed(static_cast<std::size_t>(LZ4_compressBound(inputSize)));
  const int compressedSize =
      LZ4_compress_default(reinterpret_cast<const char*>(data.data()), compressed.data(), inputSize,
                           static_cast<int>(compressed.size()));
  if (compressedSize <= 0) return {};

  std::vector<std::uint8_t> out;
  appendSize(out, data.size(), format);
  if (format.sized) appendSize(out, static_cast<std::uint64_t>(compressedSize), format);
  out.insert(out.end(), compressed.begin(), compressed.begin() + compressedSize);
  return out;
}

}  // namespace qh::tools
