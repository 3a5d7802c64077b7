#pragma once

// Source files as authors' editors save them: texts that may begin with a
// UTF-8 byte order mark (or be saved as UTF-16 by mistake), and file
// extensions in any letter case.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/utf8_paths.h"

namespace qh::tools {

// `text` without a leading UTF-8 byte order mark.
inline std::string_view withoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// "" for a text that is not UTF-16; otherwise "<fileName>: saved as UTF-16
// (...-endian); save it as UTF-8". UTF-16 is told by its byte order mark or,
// without one, by zero bytes in every other place (the high bytes of the
// markers, blanks and line ends every text file holds), which UTF-8 text
// never has.
std::string utf16Problem(std::string_view text, const std::string& fileName);

// Whether `name` ends with `suffix` (lower case, e.g. ".png") in any case.
inline bool endsWithAnyCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

// Whether `file`'s name ends with `suffix` in any case.
inline bool hasExtension(const std::filesystem::path& file, std::string_view suffix) {
  return endsWithAnyCase(qh::genericUtf8FromPath(file.filename()), suffix);
}

// Whether `folder` holds the file `stem` followed by one of `extensions`
// (in any case); `stem` may hold subfolders. False for an empty folder.
bool hasSourceFile(const std::string& folder, const std::string& stem,
                   std::initializer_list<std::string_view> extensions);

}  // namespace qh::tools
