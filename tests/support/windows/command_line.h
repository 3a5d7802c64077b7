#pragma once

// What starting a Windows program takes: UTF-16 text and a command line that
// the C runtime's parser reads back into the same arguments; and what reading
// its output takes.

#include <windows.h>

#include <string>

namespace qh::test {

inline std::wstring wideText(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// One argument: quoted when it holds a space, a tab or a quote (or is empty),
// with the backslashes before a quote doubled.
inline void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A Windows program's standard output is in text mode: each "\n" it prints
// arrives as "\r\n". Appends `count` bytes read from it with those line ends
// made "\n" again; `carriage` keeps a "\r" that ended the last read.
inline void appendOutput(std::string& output, const char* bytes, std::size_t count,
                         bool& carriage) {
  for (std::size_t i = 0; i < count; ++i) {
    if (carriage && bytes[i] != '\n') output += '\r';
    carriage = bytes[i] == '\r';
    if (!carriage) output += bytes[i];
  }
}

}  // namespace qh::test
