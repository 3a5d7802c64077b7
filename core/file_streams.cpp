#include "core/file_streams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/archive_format.h"
#include "core/saturating.h"
#include "platform/file_io.h"

namespace qh {
namespace {

// File positions may lie past the end (reads there come back short, writes
// leave a hole) but never before the start: such a seek is refused and the
// position stays, as the system refuses it.
bool moveFilePosition(std::int64_t& position, std::int64_t target) {
  if (target < 0) return false;
  position = target;
  return true;
}
std::int64_t relativeFileTarget(std::int64_t position, std::int64_t delta) {
  return addClamped(position, delta, -1, INT64_MAX);
}

// Positional reads through a small buffer of its own. The bit reader steps back
// one byte for every continuing bit; with the buffer that costs no system call.
class BufferedInput {
 public:
  explicit BufferedInput(FileHandle file) : file_(file) {}
  ~BufferedInput() { closeFile(file_); }
  BufferedInput(const BufferedInput&) = delete;
  BufferedInput& operator=(const BufferedInput&) = delete;

  // Copies up to `count` bytes from file offset `position`; fewer only at the
  // end of the file or on an error.
  std::uint64_t readAt(std::int64_t position, std::uint8_t* destination, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
      const std::int64_t at = position + static_cast<std::int64_t>(done);
      if (at >= bufferStart_ && at < bufferStart_ + bufferLength_) {
        const std::uint64_t n =
            std::min<std::uint64_t>(count - done, bufferStart_ + bufferLength_ - at);
        std::memcpy(destination + done, buffer_.get() + (at - bufferStart_), n);
        done += n;
        continue;
      }
      // Without memory for the buffer, reads go straight to the file.
      if (count - done >= kBufferSize || !haveBuffer())
        return done + readDirect(at, destination + done, count - done);
      if (!fillBuffer(at)) return done;
    }
    return done;
  }

  std::int64_t fileSize() const { return fileSizeOf(file_); }

 private:
  static constexpr std::uint64_t kBufferSize = 16 * 1024;

  std::uint64_t readDirect(std::int64_t position, std::uint8_t* destination, std::uint64_t count) {
    return readFileAt(file_, position, destination, count);
  }

  bool haveBuffer() {
    if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    return buffer_ != nullptr;
  }

  bool fillBuffer(std::int64_t position) {
    if (position < 0) return false;
    bufferStart_ = position;
    bufferLength_ = static_cast<std::int64_t>(readDirect(position, buffer_.get(), kBufferSize));
    return bufferLength_ > 0;
  }

  FileHandle file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t bufferStart_ = 0;
  std::int64_t bufferLength_ = 0;
};

// A plain file. A short read parks the position at the end of the file and
// sets failed; seeks are not clamped (see moveFilePosition).
class FileReader final : public Stream {
 public:
  FileReader(FileHandle file, std::string name, std::string path)
      : Stream(std::move(name), std::move(path)), input_(file) {}

  std::uint64_t read(void* destination, std::uint64_t count) override {
    const std::uint64_t got =
        position_ < 0 ? 0
                      : input_.readAt(position_, static_cast<std::uint8_t*>(destination), count);
    position_ += static_cast<std::int64_t>(got);
    if (got < count) {
      position_ = input_.fileSize();
      failed_ = true;
    }
    return got;
  }
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  void seek(std::int64_t position) override { failed_ = !moveFilePosition(position_, position); }
  void seekRelative(std::int64_t delta) override { seek(relativeFileTarget(position_, delta)); }
  std::int64_t tell() override { return position_; }
  bool failed() override { return failed_; }
  void computeSize() override { cachedSize_ = input_.fileSize(); }

 private:
  BufferedInput input_;
  std::int64_t position_ = 0;
  bool failed_ = false;
};

// One entry of an archive: positions are clamped to the entry, bytes are
// descrambled by their absolute offset in the archive file.
class ArchiveEntryReader final : public Stream {
 public:
  ArchiveEntryReader(FileHandle file, std::string name, std::int64_t start, std::int64_t size)
      : Stream(std::move(name), {}),
        input_(file),
        start_(start),
        end_(start + size),
        position_(start) {
    cachedSize_ = size;
  }

  std::uint64_t read(void* destination, std::uint64_t count) override {
    auto* bytes = static_cast<std::uint8_t*>(destination);
    const std::uint64_t wanted = std::min<std::uint64_t>(count, end_ - position_);
    const std::uint64_t got = input_.readAt(position_, bytes, wanted);
    archive::scrambleBytes(bytes, got, position_);
    position_ += static_cast<std::int64_t>(got);
    // Also when the file turned out shorter than its index promised.
    if (got < count) failed_ = true;
    return got;
  }
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  void seek(std::int64_t position) override {
    failed_ = false;
    position_ = start_ + std::clamp<std::int64_t>(position, 0, end_ - start_);
  }
  void seekRelative(std::int64_t delta) override {
    failed_ = false;
    position_ = addClamped(position_, delta, start_, end_);
  }
  std::int64_t tell() override { return position_ - start_; }
  bool failed() override { return failed_; }

 private:
  BufferedInput input_;
  std::int64_t start_;
  std::int64_t end_;
  std::int64_t position_;
  bool failed_ = false;
};

// Writes through a buffer that also takes in-place rewrites, so the bit
// writer's one-byte step back per bit costs no system call. Any failed system
// write makes the stream failed for good; `close()` reports it.
class FileWriter final : public Stream {
 public:
  FileWriter(FileHandle file, std::string name, std::string path)
      : Stream(std::move(name), std::move(path)), file_(file) {}
  ~FileWriter() override { close(); }

  std::uint64_t write(const void* source, std::uint64_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    if (file_ == kNoFileHandle) {
      failed_ = true;
      return count;
    }
    const std::int64_t offset = position_ - bufferStart_;
    const bool fitsBuffer = buffer_ && offset >= 0 && offset <= bufferLength_ &&
                            count <= static_cast<std::uint64_t>(kBufferSize - offset);
    if (!fitsBuffer) {
      flush();
      bufferStart_ = position_;
      if (count >= kBufferSize || !ensureBuffer()) {
        writeAll(bytes, count, position_);
        position_ += static_cast<std::int64_t>(count);
        bufferStart_ = position_;
        return count;
      }
    }
    const std::int64_t at = position_ - bufferStart_;
    std::memcpy(buffer_.get() + at, bytes, count);
    bufferLength_ = std::max<std::int64_t>(bufferLength_, at + static_cast<std::int64_t>(count));
    position_ += static_cast<std::int64_t>(count);
    return count;
  }
  std::uint64_t read(void*, std::uint64_t) override { return 0; }
  // A refused seek makes the writer failed for good, like any lost write.
  void seek(std::int64_t position) override {
    if (!moveFilePosition(position_, position)) failed_ = true;
  }
  void seekRelative(std::int64_t delta) override { seek(relativeFileTarget(position_, delta)); }
  std::int64_t tell() override { return position_; }
  bool failed() override { return failed_; }
  bool close() override {
    if (file_ == kNoFileHandle) return !failed_;
    flush();
    if (!closeFile(file_)) failed_ = true;
    file_ = kNoFileHandle;
    return !failed_;
  }

 private:
  static constexpr std::int64_t kBufferSize = 64 * 1024;

  bool ensureBuffer() {
    if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    return buffer_ != nullptr;
  }

  void flush() {
    if (bufferLength_ > 0) writeAll(buffer_.get(), bufferLength_, bufferStart_);
    bufferLength_ = 0;
  }

  void writeAll(const std::uint8_t* bytes, std::uint64_t count, std::int64_t position) {
    if (!writeFileAt(file_, position, bytes, count)) failed_ = true;
  }

  FileHandle file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t bufferStart_ = 0;
  std::int64_t bufferLength_ = 0;
  std::int64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace

StreamPtr openFileReader(const std::string& path, std::string name, bool* outOfMemory) {
  std::string readerPath = path;  // copied first: a throw leaves no file open
  const FileHandle file = openFileToRead(path);
  if (file == kNoFileHandle) return nullStreamPtr();
  auto* reader = new (std::nothrow) FileReader(file, std::move(name), std::move(readerPath));
  if (!reader) {
    closeFile(file);
    if (outOfMemory) *outOfMemory = true;
    return nullStreamPtr();
  }
  return StreamPtr(reader);
}

StreamPtr openArchiveEntryReader(const std::string& archivePath, std::string name,
                                 std::int64_t start, std::int64_t size) {
  const FileHandle file = openFileToRead(archivePath);
  if (file == kNoFileHandle) return nullStreamPtr();
  auto* reader = new (std::nothrow) ArchiveEntryReader(file, std::move(name), start, size);
  if (!reader) {
    closeFile(file);
    return nullStreamPtr();
  }
  return StreamPtr(reader);
}

StreamPtr openFileWriter(const std::string& path, std::string name, FileError* error) {
  const FileHandle file = openFileToWrite(path, false, error);
  if (file == kNoFileHandle) return nullStreamPtr();
  auto* writer = new (std::nothrow) FileWriter(file, std::move(name), path);
  if (!writer) {
    closeFile(file);
    if (error) *error = outOfMemoryFileError();
    return nullStreamPtr();
  }
  return StreamPtr(writer);
}

}  // namespace qh
