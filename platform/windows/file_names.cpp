/*
 * Tells what a path names, makes, removes and renames files and folders, and measures a path's
 * root. The calls that reach the file system convert the path with toWidePath first; text it
 * refuses becomes invalidFileNameError, or Missing from pathKind. A failed system call is reported
 * from the thread's last error, so no other call may come between the two.
 */
#include "platform/file_names.h"

#include <windows.h>

#include "platform/windows/file_error_codes.h"
#include "platform/windows/wide_text.h"

namespace qh {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// What a handle to the named file (links followed) says it is.
PathKind kindThroughHandle(const std::wstring& wide) {
  // Backup semantics let the open take a folder as well as a file. A link whose target is gone
  // cannot be opened and so counts as Missing.
  const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathKind::Missing;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  if (!read) return PathKind::Other;
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder
                                                                   : PathKind::File;
}

}  // namespace

PathKind pathKind(const std::string& path, bool followLinks) {
  std::wstring wide;
  if (!toWidePath(path, wide) || wide.empty()) return PathKind::Missing;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  // These attributes describe the link itself, so its target's kind has to come from an opened
  // handle.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return followLinks ? kindThroughHandle(wide) : PathKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

FileError makeFolder(const std::string& path) {
  std::wstring wide;
  if (!toWidePath(path, wide)) return invalidFileNameError();
  return CreateDirectoryW(wide.c_str(), nullptr) ? FileError{} : fileErrorFromLastError();
}

FileError removeFileOrFolder(const std::string& path) {
  std::wstring wide;
  if (!toWidePath(path, wide)) return invalidFileNameError();
  if (DeleteFileW(wide.c_str())) return {};
  // Kept now because GetFileAttributesW may overwrite the last error; a path that is no folder
  // reports why the deletion failed.
  const DWORD failure = GetLastError();
  // DeleteFileW refuses folders (access denied); the C runtime's remove()
  // on POSIX takes an empty one too.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryW(wide.c_str()) ? FileError{} : fileErrorFromLastError();
  return fileErrorFromLastError(failure);
}

FileError removeFile(const std::string& path) {
  std::wstring wide;
  if (!toWidePath(path, wide)) return invalidFileNameError();
  return DeleteFileW(wide.c_str()) ? FileError{} : fileErrorFromLastError();
}

FileError renameWithoutReplacing(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!toWidePath(from, wideFrom) || !toWidePath(to, wideTo)) return invalidFileNameError();
  // Without MOVEFILE_REPLACE_EXISTING the system itself refuses an
  // existing target.
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)
             ? FileError{}
             : fileErrorFromLastError();
}

std::size_t pathRootLength(std::string_view path) {
  // "//server/share/" (also "\\?\" forms): up to the separator after the share.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // "//server/share/file": the first round stops at 8 and steps to 9, the second stops at 14 and
    // steps to 15, the root's length. "//server" ends at 8, its whole size.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at <= path.size(); ++part) {
      while (at < path.size() && !isSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  // "C:/x" gives 3 and "C:x", relative to the drive's current folder, gives 2.
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace qh
