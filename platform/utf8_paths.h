#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qh {

// std::filesystem paths from and to UTF-8 text. A path made from a plain
// std::string (and a file stream opened by a char* name) takes the text in
// the system's narrow encoding, which on Windows is the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);
// The same with "/" between names on every system, as file names are shown.
std::string genericUtf8FromPath(const std::filesystem::path& path);

}  // namespace qh
