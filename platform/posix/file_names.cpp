/*
 * Answers what a path names and makes, removes or renames files and folders through POSIX calls.
 * The functions that touch the file system check each name with usableFileName first. Those that
 * change something return a default FileError on success and otherwise read errno right after the
 * failed call.
 */
#include "platform/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/file_error_numbers.h"

namespace qh {

PathKind pathKind(const std::string& path, bool followLinks) {
  struct stat status;
  // `status` is filled only when the call returns 0, so the mode tests below rely on this early
  // return. Other failures, such as a folder that may not be searched, also give Missing.
  if (!usableFileName(path) ||
      (followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0)
    return PathKind::Missing;
  if (S_ISDIR(status.st_mode)) return PathKind::Folder;
  return S_ISREG(status.st_mode) ? PathKind::File : PathKind::Other;
}

FileError makeFolder(const std::string& path) {
  if (!usableFileName(path)) return invalidFileNameError();
  return mkdir(path.c_str(), 0755) == 0 ? FileError{} : fileErrorFromErrno();
}

FileError removeFileOrFolder(const std::string& path) {
  if (!usableFileName(path)) return invalidFileNameError();
  return std::remove(path.c_str()) == 0 ? FileError{} : fileErrorFromErrno();
}

FileError removeFile(const std::string& path) {
  if (!usableFileName(path)) return invalidFileNameError();
  return ::unlink(path.c_str()) == 0 ? FileError{} : fileErrorFromErrno();
}

FileError renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (!usableFileName(from) || !usableFileName(to)) return invalidFileNameError();
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only EINVAL leads to the fallback; an existing target (EEXIST) ends here.
  if (errno != EINVAL) return fileErrorFromErrno();
  // Where the file system cannot refuse replacement itself, a hard link does
  // (it fails on an existing name).
  if (link(from.c_str(), to.c_str()) != 0) return fileErrorFromErrno();
  // Both names exist now. If the old one stays, the new one is taken back; the error is saved
  // first, since that unlink may overwrite errno.
  if (unlink(from.c_str()) != 0) {
    const FileError error = fileErrorFromErrno();
    unlink(to.c_str());
    return error;
  }
  return {};
}

std::size_t pathRootLength(std::string_view path) {
  return !path.empty() && path.front() == '/' ? 1 : 0;
}

}  // namespace qh
