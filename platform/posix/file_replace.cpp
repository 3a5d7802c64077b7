/*
 * Puts one file in another's place and flushes a folder's entries to disk.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/file_error_numbers.h"

namespace qh {

FileError replaceFile(const std::string& from, const std::string& to) {
  if (!usableFileName(from) || !usableFileName(to)) return invalidFileNameError();
  // rename replaces an existing target atomically.
  return std::rename(from.c_str(), to.c_str()) == 0 ? FileError{} : fileErrorFromErrno();
}

// Syncing a file does not by itself make its name in the folder durable, which is why the folder
// is synced too. Failures go unreported.
void syncFolder(const std::string& folder) {
  if (!usableFileName(folder)) return;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace qh
