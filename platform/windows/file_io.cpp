#include "platform/file_io.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/file_error_codes.h"
#include "platform/windows/wide_text.h"

namespace qh {
namespace {

// Others may read, write, rename and delete a file the engine holds open,
// as on POSIX: a save can replace a file a loader reads.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One call moves at most a DWORD's count; 1 GiB keeps well below it.
constexpr std::uint64_t kLargestTransfer = std::uint64_t{1} << 30;

HANDLE asHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle openWide(const std::string& path, DWORD access, DWORD disposition, FileError* error) {
  std::wstring wide;
  if (!toWidePath(path, wide)) {
    if (error) *error = invalidFileNameError();
    return kNoFileHandle;
  }
  // Not inheritable: a program started later gets none of these.
  const HANDLE file = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = fileErrorFromLastError();
    return kNoFileHandle;
  }
  return reinterpret_cast<FileHandle>(file);
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

}  // namespace

FileHandle openFileToRead(const std::string& path, FileError* error) {
  // CreateFileW opens no folder without FILE_FLAG_BACKUP_SEMANTICS.
  const FileHandle file = openWide(path, GENERIC_READ, OPEN_EXISTING, error);
  if (file != kNoFileHandle && GetFileType(asHandle(file)) != FILE_TYPE_DISK) {
    CloseHandle(asHandle(file));
    if (error) *error = {FileErrorKind::Other, ERROR_INVALID_FUNCTION};
    return kNoFileHandle;
  }
  return file;
}

FileHandle openFileToWrite(const std::string& path, bool onlyNew, FileError* error) {
  return openWide(path, GENERIC_WRITE, onlyNew ? CREATE_NEW : CREATE_ALWAYS, error);
}

std::uint64_t readFileAt(FileHandle file, std::int64_t offset, void* destination,
                         std::uint64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(destination);
  std::uint64_t done = 0;
  while (done < count && offset >= 0) {
    const auto chunk = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    DWORD got = 0;
    // ReadFile reports the end of the file (ERROR_HANDLE_EOF) as a failure.
    if (!ReadFile(asHandle(file), bytes + done, chunk, &got, &position) || got == 0) break;
    done += got;
  }
  return done;
}

bool writeFileAt(FileHandle file, std::int64_t offset, const void* source, std::uint64_t count,
                 FileError* error) {
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  std::uint64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    DWORD put = 0;
    if (!WriteFile(asHandle(file), bytes + done, chunk, &put, &position)) {
      if (error) *error = fileErrorFromLastError();
      return false;
    }
    if (put == 0) {  // a full device that reported nothing
      if (error) *error = fileErrorFromLastError(ERROR_DISK_FULL);
      return false;
    }
    done += put;
  }
  return true;
}

std::int64_t fileSizeOf(FileHandle file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(asHandle(file), &size) ? size.QuadPart : 0;
}

bool flushFileToDisk(FileHandle file, FileError* error) {
  if (FlushFileBuffers(asHandle(file))) return true;
  if (error) *error = fileErrorFromLastError();
  return false;
}

bool closeFile(FileHandle file, FileError* error) {
  if (CloseHandle(asHandle(file))) return true;
  if (error) *error = fileErrorFromLastError();
  return false;
}

}  // namespace qh
