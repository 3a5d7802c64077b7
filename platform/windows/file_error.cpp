/*
 * Turns a Windows error code into the system's message, and builds two fixed errors from Windows
 * codes, so that fileErrorText can word them too.
 */
#include "platform/file_error.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace qh {

std::string fileErrorText(const FileError& error) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast and the
  // LocalFree. Inserts such as %1 stay as they are, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? fromWide(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  // The system's texts end in a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "Error " + std::to_string(error.code) : text;
}

FileError invalidFileNameError() { return {FileErrorKind::Other, ERROR_INVALID_NAME}; }

FileError outOfMemoryFileError() { return {FileErrorKind::Other, ERROR_NOT_ENOUGH_MEMORY}; }

}  // namespace qh
