#pragma once

// Byte streams: every loader and writer of the engine moves bytes through one
// `Stream`. Opening never yields "nothing": a stream that cannot be made is
// the shared `nullStream()`, which callers compare against.

#include <cstdint>
#include <memory>
#include <string>

namespace qh {

class Stream {
 public:
  Stream() = default;
  Stream(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Returns the number of bytes actually copied.
  virtual std::uint64_t read(void* destination, std::uint64_t count) = 0;
  // Returns the number of bytes accepted.
  virtual std::uint64_t write(const void* source, std::uint64_t count) = 0;
  virtual void seek(std::int64_t position) = 0;
  virtual void seekRelative(std::int64_t delta) = 0;
  virtual std::int64_t tell() = 0;
  virtual bool failed() = 0;
  // Works out the size into the cached size; a no-op for kinds whose size is
  // set when they are made or never known.
  virtual void computeSize() {}
  // Ends a written stream: true when every byte written so far reached its
  // destination. Writing after close() fails. Readers have nothing to finish.
  virtual bool close() { return true; }

  // The cached size, computed on first use (0 when unknown).
  std::int64_t size() {
    if (cachedSize_ == 0) computeSize();
    return cachedSize_;
  }
  // The name the stream was opened by, and the file behind it (empty for
  // memory streams and archive entries).
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 protected:
  std::int64_t cachedSize_ = 0;

 private:
  std::string name_;
  std::string path_;
};

// The one shared stream that reads and writes nothing. Never deleted.
Stream& nullStream();

// Deleting a stream closes it; the deleter leaves `nullStream()` alone.
struct StreamCloser {
  void operator()(Stream* stream) const;
};
using StreamPtr = std::unique_ptr<Stream, StreamCloser>;

// A handle on `nullStream()`. Stream makers return this instead of nothing.
inline StreamPtr nullStreamPtr() { return StreamPtr(&nullStream()); }
inline bool isNullStream(const Stream& stream) { return &stream == &nullStream(); }
inline bool isNullStream(const StreamPtr& stream) { return !stream || isNullStream(*stream); }

// A reader over `size` bytes at `buffer`. With ownsBuffer the block (made with
// array new) is freed with the stream; when the reader cannot be allocated
// the result is nullStream and the buffer is not taken over.
StreamPtr openBuffer(const std::uint8_t* buffer, std::int64_t size, bool ownsBuffer);

// Writes into a fixed block of memory. A write past the end copies what fits
// and sets the overflow flag, which `failed()` reports; it stays set, so a
// lost byte is never forgotten. Seeks clamp to the block.
class MemoryWriter final : public Stream {
 public:
  MemoryWriter(std::uint8_t* buffer, std::int64_t capacity)
      : start_(buffer), position_(buffer), end_(buffer + capacity) {}

  std::uint64_t read(void*, std::uint64_t) override { return 0; }
  std::uint64_t write(const void* source, std::uint64_t count) override;
  void seek(std::int64_t position) override;
  void seekRelative(std::int64_t delta) override;
  std::int64_t tell() override { return position_ - start_; }
  bool failed() override { return overflow_; }
  bool close() override { return !overflow_; }

 private:
  std::uint8_t* start_;
  std::uint8_t* position_;
  std::uint8_t* end_;
  bool overflow_ = false;
};

}  // namespace qh
