#include "core/archive_format.h"

namespace qh::archive {

void scrambleBytes(std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t index = static_cast<std::size_t>(offset) & 255;
  std::size_t i = 0;
  // Up to the next multiple of 256, then whole table turns the compiler can
  // vectorise, then the rest.
  for (; i < count && index != 0; ++i, index = (index + 1) & 255)
    bytes[i] ^= kArchiveByteTable[index];
  for (; count - i >= 256; i += 256)
    for (std::size_t j = 0; j < 256; ++j) bytes[i + j] ^= kArchiveByteTable[j];
  for (std::size_t j = 0; i < count; ++i, ++j) bytes[i] ^= kArchiveByteTable[j];
}

}  // namespace qh::archive
