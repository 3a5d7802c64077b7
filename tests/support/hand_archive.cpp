/*
 * Builds an archive in memory as one growing byte vector: the constructor lays down the header and
 * count, then record() and data() append in call order. Filler and scrambling depend on the
 * current offset, so calls must follow the final layout. The count and sizes are not checked
 * against what is appended.
 */
#include "tests/support/hand_archive.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "core/archive_format.h"

namespace qh::test {

using namespace qh::archive;

std::uint8_t HandArchive::fillerHere() const {
  return fillerByteAt(static_cast<std::int64_t>(bytes_.size()));
}

HandArchive::HandArchive(std::uint32_t count) {
  while (bytes_.size() < static_cast<std::size_t>(kCountOffset)) filler();
  // The count word is the count with its four bytes reversed.
  const std::uint32_t word =
      ((count & 0xFF) << 24) | ((count & 0xFF00) << 8) | ((count >> 8) & 0xFF00) | (count >> 24);
  for (int i = 0; i < kCountBytes; ++i) {
    // Each byte carries one bit of the word and keeps filler in the other seven; a count of 1
    // gives the word 0x01000000.
    const unsigned position = kCountBytePosition[i];
    std::uint8_t byte = fillerHere() & ~(1u << position);
    if ((word >> kCountWordBit[i]) & 1) byte |= 1u << position;
    bytes_.push_back(byte);
  }
  for (int i = 0; i < kGapAfterCount; ++i) filler();
}

HandArchive& HandArchive::record(std::uint64_t number, std::uint64_t size, int sizeBytes) {
  const std::uint64_t masked = number ^ kEntryNumberMask;
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(masked >> (8 * i)));
  if (kFillerAfterNumber.holds(number)) filler();
  if (kFillerSecond.holds(number)) filler();
  const bool odd = number % 2 == 1;
  const std::uint64_t field = size ^ (odd ? kOddSizeMask : kEvenSizeMask);
  // The width is measured on the masked size: a masked value of 0x1234 takes 2 bytes, zero takes
  // none.
  if (sizeBytes < 0) {
    sizeBytes = 0;
    while (sizeBytes < 8 && (field >> (8 * sizeBytes)) != 0) ++sizeBytes;
  }
  if (odd && kFillerOddBranch.holds(number)) filler();
  // Read after the optional filler above, which moves the offset.
  const std::uint8_t spare = fillerHere();
  // With width 3 and spare 0xAB, an odd number gives 0xA3 and an even one 0x3B.
  bytes_.push_back(odd ? static_cast<std::uint8_t>((spare & 0xF0) | sizeBytes)
                       : static_cast<std::uint8_t>((sizeBytes << 4) | (spare & 0x0F)));
  // Bytes past the eighth are zero, since shifting a 64-bit value by 64 is undefined.
  for (int i = 0; i < sizeBytes; ++i)
    bytes_.push_back(i < 8 ? static_cast<std::uint8_t>(field >> (8 * i)) : 0);
  if (!odd && kFillerEvenBranch.holds(number)) filler();
  if (kFillerRecordEnd.holds(number)) filler();
  return *this;
}

HandArchive& HandArchive::data(std::span<const std::uint8_t> entry, bool gapByte) {
  for (std::uint8_t byte : entry) bytes_.push_back(byte ^ kArchiveByteTable[bytes_.size() % 256]);
  // An entry of exactly the threshold size gets no gap byte.
  if (gapByte && static_cast<std::int64_t>(entry.size()) > kGapThreshold) filler();
  return *this;
}

void HandArchive::writeTo(const std::filesystem::path& path, std::size_t length) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(std::min(length, bytes_.size())));
}

std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qh::test
