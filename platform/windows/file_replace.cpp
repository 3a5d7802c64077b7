#include "platform/file_replace.h"

#include <windows.h>

#include "platform/windows/file_error_codes.h"
#include "platform/windows/wide_text.h"

namespace qh {
namespace {

// A file just written is often opened for a moment by someone else (an
// antivirus, an indexer, a cloud-sync client), which makes a move of it or
// onto it fail for that moment: the move is tried again for this long.
constexpr DWORD kLockedRetryMs = 2000;
constexpr DWORD kLockedRetryPauseMs = 20;

bool heldBySomeoneElse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

FileError replaceFile(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!toWidePath(from, wideFrom) || !toWidePath(to, wideTo)) return invalidFileNameError();
  // A rename within one volume: the target is replaced in one step, so a
  // failed try leaves both files as they were. The rename is on the disk
  // once the folder is flushed (syncFolder); MOVEFILE_WRITE_THROUGH flushes
  // only a move that has to copy.
  const ULONGLONG giveUp = GetTickCount64() + kLockedRetryMs;
  for (;;) {
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD error = GetLastError();
    if (!heldBySomeoneElse(error) || GetTickCount64() >= giveUp)
      return fileErrorFromLastError(error);
    Sleep(kLockedRetryPauseMs);
  }
}

void syncFolder(const std::string& folder) {
  std::wstring wide;
  if (!toWidePath(folder.empty() ? "." : folder, wide)) return;
  // A folder opened for writing can be flushed (NTFS writes its entries and
  // its log); where the file system refuses (FAT, many network shares),
  // the rename reaches the disk when the system next writes its metadata.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(handle);
  CloseHandle(handle);
}

}  // namespace qh
