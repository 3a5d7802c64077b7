/*
 * Implements the in-memory side of the byte streams: a reader and a writer that each move a
 * position between a start and an end pointer, and the shared stream handed out when a real one
 * cannot be made. A read from the reader or a write to the writer copies what fits and returns
 * that count, flagging a shortfall. Relative seeks are turned into absolute ones, so the clamping
 * rules live in each class's seek.
 */
#include "core/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/saturating.h"

namespace qh {
namespace {

class NullStream final : public Stream {
 public:
  std::uint64_t read(void*, std::uint64_t) override { return 0; }
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  void seek(std::int64_t) override {}
  void seekRelative(std::int64_t) override {}
  std::int64_t tell() override { return 0; }
  bool failed() override { return false; }
};

// Reads a block of memory; a read or seek past the end stops at the end and
// sets failed, a seek before the start stops at the start.
class MemoryReader final : public Stream {
 public:
  MemoryReader(const std::uint8_t* buffer, std::int64_t size, bool ownsBuffer)
      : start_(buffer), position_(buffer), end_(buffer + size), ownsBuffer_(ownsBuffer) {}
  ~MemoryReader() override {
    if (ownsBuffer_) delete[] start_;
  }

  // With 3 bytes left, a read of 8 copies 3, returns 3 and sets failed_. A read of exactly 3
  // leaves the flag clear; the next read of 1 then returns 0 and sets it.
  std::uint64_t read(void* destination, std::uint64_t count) override {
    const std::uint64_t available = static_cast<std::uint64_t>(end_ - position_);
    const std::uint64_t copied = std::min(count, available);
    // An empty block may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (copied > 0) std::memcpy(destination, position_, copied);
    position_ += copied;
    if (copied < count) failed_ = true;
    return copied;
  }
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  void seek(std::int64_t position) override {
    // Cleared first, so a reader that ran off the end is usable again after seeking back. The
    // writer's overflow flag has no such reset.
    failed_ = false;
    const std::int64_t size = end_ - start_;
    if (position > size) {
      position_ = end_;
      failed_ = true;
    } else {
      position_ = start_ + std::max<std::int64_t>(position, 0);
    }
  }
  // Any target past the end is handled as one byte past it.
  void seekRelative(std::int64_t delta) override {
    // The upper bound of size + 1 keeps an overshoot visible to seek. In a 10-byte block at
    // position 8, a delta of 5 becomes 11 and fails, a delta of 2 becomes 10, the valid end, and a
    // delta of -20 becomes 0.
    seek(addClamped(position_ - start_, delta, 0, end_ - start_ + 1));
  }
  std::int64_t tell() override { return position_ - start_; }
  bool failed() override { return failed_; }
  void computeSize() override { cachedSize_ = end_ - start_; }

 private:
  const std::uint8_t* start_;
  const std::uint8_t* position_;
  const std::uint8_t* end_;
  bool failed_ = false;
  bool ownsBuffer_;
};

}  // namespace

Stream& nullStream() {
  static NullStream instance;
  return instance;
}

void StreamCloser::operator()(Stream* stream) const {
  // The shared stream has static storage, so deleting it would be undefined behaviour.
  if (stream != &nullStream()) delete stream;
}

StreamPtr openBuffer(const std::uint8_t* buffer, std::int64_t size, bool ownsBuffer) {
  auto* reader =
      new (std::nothrow) MemoryReader(buffer, std::max<std::int64_t>(size, 0), ownsBuffer);
  if (!reader) return nullStreamPtr();
  return StreamPtr(reader);
}

std::uint64_t MemoryWriter::write(const void* source, std::uint64_t count) {
  // The comparison comes before the cast: a negative difference would turn into a huge unsigned
  // room.
  const std::uint64_t room = position_ < end_ ? static_cast<std::uint64_t>(end_ - position_) : 0;
  const std::uint64_t copied = std::min(count, room);
  if (copied > 0) std::memcpy(position_, source, copied);
  position_ += copied;
  if (copied < count) overflow_ = true;
  return copied;
}

// Seeking exactly to the capacity is allowed and sets no flag; only a later write there does.
// Seeking back leaves overflow_ as it was, so close() still reports the loss.
void MemoryWriter::seek(std::int64_t position) {
  const std::int64_t capacity = end_ - start_;
  if (position > capacity) {
    position_ = end_;
    overflow_ = true;  // nothing can be written there
  } else {
    position_ = start_ + std::max<std::int64_t>(position, 0);
  }
}

void MemoryWriter::seekRelative(std::int64_t delta) {
  seek(addClamped(position_ - start_, delta, 0, end_ - start_ + 1));
}

}  // namespace qh
