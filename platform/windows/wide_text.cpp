#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace qh {

bool toWide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                             needed) == needed;
}

bool toWidePath(std::string_view path, std::wstring& wide) {
  if (!toWide(path, wide)) return false;
  // MAX_PATH less the 8.3 name CreateDirectoryW keeps room for.
  constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;
  if (wide.size() < kLongestPlainPath || wide.starts_with(L"\\\\?\\") ||
      wide.starts_with(L"\\\\.\\"))
    return true;
  // The "\\?\" form is taken as it is, without the usual clean-up: no "/"
  // for "\", no "." or "..", no relative names. GetFullPathNameW makes
  // that clean name first (it is a text operation with no MAX_PATH limit).
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return true;  // the file call that follows reports the fault
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return true;
  full.resize(length);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
    wide = L"\\\\?\\" + full;
  else if (full.starts_with(L"\\\\"))  // \\server\share\...
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  return true;
}

std::string fromWide(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

}  // namespace qh
