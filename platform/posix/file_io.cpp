/*
 * File access over plain POSIX descriptors, which travel as FileHandle values. Both open functions
 * go through openRetrying, which checks the name and retries interrupted calls. Reads and writes
 * loop over pread and pwrite until the count is reached or the system stops them. Errors are taken
 * from errno straight after the failing call, and only when the caller passed a place for them.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/file_error_numbers.h"

namespace qh {
namespace {

int openRetrying(const std::string& path, int flags, mode_t mode, FileError* error) {
  if (!usableFileName(path)) {
    if (error) *error = invalidFileNameError();
    return -1;
  }
  int fd;
  // A signal can interrupt the open before it has done anything, so EINTR means try again.
  // O_CLOEXEC is set in the same call, which leaves no moment for another thread's fork and exec
  // to inherit the descriptor.
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && error) *error = fileErrorFromErrno();
  return fd;
}

// The system moves at most about 2 GiB a call.
constexpr std::uint64_t kLargestTransfer = std::uint64_t{1} << 30;

}  // namespace

FileHandle openFileToRead(const std::string& path, FileError* error) {
  const int fd = openRetrying(path, O_RDONLY, 0, error);
  if (fd < 0) return kNoFileHandle;
  struct stat status;
  // Opening a folder with O_RDONLY succeeds, so the type has to be checked afterwards, on the
  // descriptor rather than the name.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (error) *error = {FileErrorKind::Other, EISDIR};
    ::close(fd);
    return kNoFileHandle;
  }
  return fd;
}

FileHandle openFileToWrite(const std::string& path, bool onlyNew, FileError* error) {
  // O_EXCL together with O_CREAT makes the existence check and the creation one step. Without
  // onlyNew, O_TRUNC empties an existing file at once.
  const int fd = openRetrying(path, O_WRONLY | O_CREAT | (onlyNew ? O_EXCL : O_TRUNC), 0644, error);
  return fd < 0 ? kNoFileHandle : fd;
}

std::uint64_t readFileAt(FileHandle file, std::int64_t offset, void* destination,
                         std::uint64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(destination);
  std::uint64_t done = 0;
  while (done < count) {
    // A request of 2.5 GiB goes out as chunks of 1, 1 and 0.5 GiB; a short read just moves the
    // next chunk's start.
    const std::uint64_t chunk = std::min(count - done, kLargestTransfer);
    const ssize_t n = ::pread(static_cast<int>(file), bytes + done, chunk,
                              offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the file and a negative result an error; both end the loop, and the caller
    // sees only a smaller total.
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

bool writeFileAt(FileHandle file, std::int64_t offset, const void* source, std::uint64_t count,
                 FileError* error) {
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t chunk = std::min(count - done, kLargestTransfer);
    const ssize_t n = ::pwrite(static_cast<int>(file), bytes + done, chunk,
                               offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes is a full device that reported nothing.
      if (error) *error = fileErrorFromErrno(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::int64_t fileSizeOf(FileHandle file) {
  struct stat status;
  return fstat(static_cast<int>(file), &status) == 0 ? status.st_size : 0;
}

bool flushFileToDisk(FileHandle file, FileError* error) {
  if (::fsync(static_cast<int>(file)) == 0) return true;
  if (error) *error = fileErrorFromErrno();
  return false;
}

bool closeFile(FileHandle file, FileError* error) {
  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
  // a file another thread just opened.
  if (::close(static_cast<int>(file)) == 0) return true;
  if (error) *error = fileErrorFromErrno();
  return false;
}

}  // namespace qh
