#include "core/log_file.h"

#include <iostream>
#include <mutex>
#include <streambuf>

#include "platform/file_io.h"

namespace qh {
namespace {

constexpr std::size_t kMostKeptBytes = std::size_t{1} << 20;

// Hands every byte to the stream buffer it replaced, and copies it: into
// memory until the file is open, then into the file, a write for each
// flush of the stream (the log flushes each message). Writers hold the
// log's lock; the file's own lock covers the switch to the file.
class CopyingBuffer final : public std::streambuf {
 public:
  explicit CopyingBuffer(std::streambuf* original) : original_(original) {}

  void writeTo(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (file_ != kNoFileHandle) return;
    file_ = openFileToWrite(path);
    if (file_ == kNoFileHandle) return;
    flushPendingLocked();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    keep(&byte, 1);
    return original_->sputc(byte);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    keep(text, static_cast<std::size_t>(count));
    return original_->sputn(text, count);
  }

  int sync() override {
    {
      std::lock_guard lock(mutex_);
      if (file_ != kNoFileHandle) flushPendingLocked();
    }
    return original_->pubsync();
  }

 private:
  void keep(const char* text, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (file_ == kNoFileHandle && kept_ + count > kMostKeptBytes) return;
    pending_.append(text, count);
    kept_ += count;
  }

  void flushPendingLocked() {
    if (pending_.empty()) return;
    if (!writeFileAt(file_, offset_, pending_.data(), pending_.size())) {
      closeFile(file_);
      file_ = kNoFileHandle;
      kept_ = kMostKeptBytes;  // nothing more is kept for a file that failed
    } else {
      offset_ += static_cast<std::int64_t>(pending_.size());
    }
    pending_.clear();
  }

  std::streambuf* original_;
  std::mutex mutex_;
  std::string pending_;
  std::size_t kept_ = 0;
  FileHandle file_ = kNoFileHandle;
  std::int64_t offset_ = 0;
};

// Never destroyed: std::cout is flushed at the very end of the process,
// after every static object's destructor.
CopyingBuffer* copyingBuffer = nullptr;

}  // namespace

void beginLogCopy() {
  if (copyingBuffer) return;
  copyingBuffer = new CopyingBuffer(std::cout.rdbuf());
  std::cout.rdbuf(copyingBuffer);
}

void writeLogCopyTo(const std::string& path) {
  if (copyingBuffer) copyingBuffer->writeTo(path);
}

}  // namespace qh
