#pragma once

// The constants of the scrambled archive format, shared by the engine's reader
// and the archive packer. Archives written with them exist on disk: once
// released, none of these values may change.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qh::archive {

inline constexpr std::int64_t kCountOffset = 705;  // bytes before it are never read
inline constexpr int kCountBytes = 32;             // one bit of the count word per byte
inline constexpr int kGapAfterCount = 28;          // skipped bytes before the records
inline constexpr std::int64_t kRecordsOffset = kCountOffset + kCountBytes + kGapAfterCount;
inline constexpr std::uint32_t kMaxEntries = 65535;
// An entry larger than this is followed by one gap byte.
inline constexpr std::int64_t kGapThreshold = 40960;
inline constexpr int kMaxSizeBytes = 8;  // k, the size field's byte count

inline constexpr std::uint64_t kEntryNumberMask = 0xC2E99CD383BF9D27ull;
inline constexpr std::uint64_t kOddSizeMask = 0x00000000C98BF7B0ull;
inline constexpr std::uint64_t kEvenSizeMask = 0xF2AB30941E62F3E7ull;

// A filler byte stands in a record when the entry number's remainder by the
// modulus compares with the value as given.
struct FillerTest {
  enum Comparison : std::uint8_t { Equal, Less, Greater };
  std::uint8_t modulus;
  Comparison comparison;
  std::uint8_t value;

  constexpr bool holds(std::uint64_t number) const {
    const std::uint64_t remainder = number % modulus;
    switch (comparison) {
      case Equal: return remainder == value;
      case Less: return remainder < value;
      case Greater: return remainder > value;
    }
    return false;
  }
};

// In record order: after the number, again, odd branch only, even branch
// only, and at the record's end.
inline constexpr FillerTest kFillerAfterNumber{3, FillerTest::Equal, 1};
inline constexpr FillerTest kFillerSecond{5, FillerTest::Less, 2};
inline constexpr FillerTest kFillerOddBranch{7, FillerTest::Greater, 3};
inline constexpr FillerTest kFillerEvenBranch{4, FillerTest::Equal, 2};
inline constexpr FillerTest kFillerRecordEnd{9, FillerTest::Greater, 4};

// Count byte i carries bit kCountWordBit[i] of the count word, at bit
// kCountBytePosition[i] of the byte. The word, byte-swapped, is the count.
inline constexpr std::array<std::uint8_t, kCountBytes> kCountWordBit = {
    14, 0,  15, 10, 3,  30, 2,  22, 12, 6, 7, 28, 20, 21, 23, 9,
    24, 26, 29, 17, 25, 27, 18, 5,  13, 4, 8, 11, 19, 31, 1,  16};
inline constexpr std::array<std::uint8_t, kCountBytes> kCountBytePosition = {
    5, 4, 1, 7, 4, 2, 4, 7, 2, 7, 0, 6, 0, 7, 5, 4, 6, 6, 1, 3, 6, 1, 3, 1, 0, 1, 7, 2, 7, 1, 7, 0};

constexpr bool countSpreadCoversEveryBitOnce() {
  std::uint64_t seen = 0;
  for (std::uint8_t bit : kCountWordBit) {
    if (bit >= 32 || (seen >> bit) & 1) return false;
    seen |= std::uint64_t{1} << bit;
  }
  for (std::uint8_t position : kCountBytePosition)
    if (position >= 8) return false;
  return seen == 0xFFFFFFFFull;
}
static_assert(countSpreadCoversEveryBitOnce(),
              "each of the 32 count word bits must live in exactly one byte");

constexpr std::uint32_t byteSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Entry bytes on disk are XORed with this table, indexed by absolute file
// offset modulo 256. No value is 0, so a missing descramble always shows.
inline constexpr std::array<std::uint8_t, 256> kArchiveByteTable = {
    0x17, 0xA2, 0x37, 0xED, 0x2D, 0x60, 0xD1, 0x62, 0x40, 0x04, 0x8B, 0xD3, 0x56, 0xE5, 0xAD, 0x45,
    0x3E, 0x96, 0x40, 0xE0, 0x79, 0x48, 0x78, 0xF9, 0x61, 0x44, 0x66, 0x22, 0x76, 0x95, 0xFB, 0x16,
    0x5D, 0x7F, 0x24, 0x94, 0x9B, 0xCF, 0x87, 0xE9, 0x56, 0x5C, 0x59, 0xF2, 0xE3, 0x68, 0xE6, 0x58,
    0xE5, 0x49, 0x3E, 0x52, 0xB0, 0x35, 0xAC, 0x01, 0xC5, 0xC0, 0x73, 0x9F, 0x1C, 0xFE, 0x4A, 0x32,
    0x96, 0x2B, 0x1B, 0xBC, 0x03, 0xE4, 0x6D, 0x2F, 0xBE, 0x5B, 0xE4, 0xA2, 0x9D, 0xFE, 0xD8, 0x65,
    0x47, 0xFA, 0x67, 0xAC, 0x6F, 0x1F, 0xD1, 0x18, 0xA2, 0x41, 0xEB, 0xD6, 0xB9, 0xF0, 0x5A, 0xA1,
    0xC5, 0xCA, 0x05, 0x36, 0x3D, 0x4D, 0x61, 0x21, 0x28, 0xF5, 0x22, 0x4F, 0x8D, 0x69, 0x6E, 0x0C,
    0x7F, 0x09, 0x27, 0x16, 0x33, 0x4F, 0x96, 0x27, 0x72, 0x35, 0x50, 0x03, 0xA5, 0x44, 0x87, 0xF3,
    0x34, 0x1C, 0xEF, 0xD2, 0x47, 0x16, 0xCC, 0x88, 0x8F, 0xBE, 0x84, 0xF2, 0x0F, 0x57, 0xC8, 0x92,
    0xE2, 0xDE, 0x84, 0x0B, 0xE7, 0xBC, 0x44, 0x02, 0x9B, 0x7E, 0x83, 0x23, 0xFB, 0x7E, 0xA6, 0x40,
    0xB4, 0xE7, 0xED, 0xB2, 0x1C, 0x25, 0x29, 0xEB, 0x41, 0xA0, 0x89, 0xD3, 0xC4, 0x2C, 0xA1, 0x92,
    0x91, 0x93, 0x8B, 0xD2, 0x16, 0xDC, 0xD0, 0x9F, 0x99, 0xE2, 0x1A, 0xC8, 0xBF, 0xF3, 0x36, 0xC2,
    0x4A, 0xCD, 0xD3, 0xA3, 0x3C, 0xF8, 0xAE, 0x1F, 0x14, 0xB3, 0xB5, 0x96, 0x12, 0x12, 0x4D, 0xC4,
    0x95, 0xED, 0x35, 0x32, 0xB1, 0x7A, 0x85, 0x9D, 0x42, 0x36, 0xDD, 0x0A, 0x9B, 0xD2, 0x13, 0x1F,
    0x63, 0x51, 0x5B, 0x21, 0x8F, 0x1C, 0x7A, 0x20, 0x94, 0x2C, 0x83, 0x36, 0xDE, 0x86, 0xA0, 0x68,
    0xBF, 0xB4, 0xFA, 0x0B, 0x15, 0x47, 0xE1, 0xF7, 0x52, 0xA9, 0x9B, 0xD5, 0x5A, 0x12, 0x22, 0xBA};

constexpr bool byteTableHasNoZero() {
  for (std::uint8_t b : kArchiveByteTable)
    if (b == 0) return false;
  return true;
}
static_assert(byteTableHasNoZero(), "a zero byte would leave data unscrambled");

// What the packer writes into every byte the reader skips (the header before
// the count, the count's spare bits, gaps, fillers and a length byte's unused
// nibble), so that the same entries always give the same archive.
constexpr std::uint8_t fillerByteAt(std::int64_t offset) {
  return kArchiveByteTable[static_cast<std::size_t>(offset) & 255];
}

// XORs `count` bytes that stand at absolute file offset `offset` with the
// table; scrambling and descrambling are the same operation.
void scrambleBytes(std::uint8_t* bytes, std::size_t count, std::int64_t offset);

}  // namespace qh::archive
