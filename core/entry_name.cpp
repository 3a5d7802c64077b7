/*
 * Turns logical names into decimal CRC-64 text through a table built at compile time, and parses
 * such text back into numbers.
 */
#include "core/entry_name.h"

#include <array>
#include <cstdint>

namespace qh {
namespace {

constexpr std::uint64_t kPolynomial = 0x42F0E1EBA9EA3693ull;

// Remainder of each top byte, shifted through eight steps of the polynomial.
constexpr std::array<std::uint64_t, 256> makeCrcTable() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t byte = 0; byte < 256; ++byte) {
    // After eight shifts the byte has left the register and only its remainder stays: byte 1 gives
    // kPolynomial itself.
    std::uint64_t remainder = byte << 56;
    for (int step = 0; step < 8; ++step)
      remainder =
          (remainder & (std::uint64_t{1} << 63)) ? (remainder << 1) ^ kPolynomial : remainder << 1;
    table[byte] = remainder;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::string hashEntryName(std::string_view logicalName) {
  std::uint64_t crc = 0;
  for (unsigned char byte : logicalName) crc = (crc << 8) ^ kCrcTable[(crc >> 56) ^ byte];
  return std::to_string(crc);
}

std::optional<std::uint64_t> entryNumberOf(std::string_view name) {
  if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    // Once set, overflow skips further arithmetic, but the loop goes on so that a later non-digit
    // still gives nullopt, not 0.
    overflow = overflow || __builtin_mul_overflow(value, 10, &value) ||
               __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value);
  }
  return overflow ? 0 : value;
}

}  // namespace qh
