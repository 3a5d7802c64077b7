#pragma once

// Archives assembled byte by byte from the shared format constants, with the
// knobs corrupt-archive tests need (any count, any size field width, any
// record sequence). Skipped bytes follow archive::fillerByteAt as the packer
// does, so a well-formed hand archive equals the packer's output.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qh::test {

class HandArchive {
 public:
  // The 705 header bytes, the count spread over 32 bytes and the 28-byte gap.
  explicit HandArchive(std::uint32_t count);

  // One index record; sizeBytes < 0 takes the narrowest size field.
  HandArchive& record(std::uint64_t number, std::uint64_t size, int sizeBytes = -1);
  // Entry bytes, scrambled at their offset, and the gap byte after an entry
  // over 40960 bytes (unless gapByte is false).
  HandArchive& data(std::span<const std::uint8_t> entry, bool gapByte = true);
  HandArchive& data(const std::string& entry) {
    return data({reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()});
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  void writeTo(const std::filesystem::path& path, std::size_t length = SIZE_MAX) const;

 private:
  void filler() { bytes_.push_back(fillerHere()); }
  std::uint8_t fillerHere() const;

  std::vector<std::uint8_t> bytes_;
};

// Reproducible test content.
std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed);
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

}  // namespace qh::test
