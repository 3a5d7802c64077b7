#pragma once

// A write stream into a byte vector that grows as needed, for building
// entries in memory with the engine's own BitWriter.

#include <cstdint>
#include <vector>

#include "core/stream.h"

namespace qh {

class GrowableMemoryWriter final : public Stream {
 public:
  explicit GrowableMemoryWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::uint64_t read(void*, std::uint64_t) override { return 0; }
  std::uint64_t write(const void* source, std::uint64_t count) override;
  void seek(std::int64_t position) override;
  void seekRelative(std::int64_t delta) override {
    seek(static_cast<std::int64_t>(position_) + delta);
  }
  std::int64_t tell() override { return static_cast<std::int64_t>(position_); }
  bool failed() override { return false; }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
};

}  // namespace qh
