#pragma once

#include <string>
#include <string_view>

namespace qh {

// Both '/' and '\' separate path components.
inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// Folder form: '\' becomes '/', and a '/' ends it; "" gives "./".
std::string folderPath(std::string_view path);

// The text before the last separator; "." when there is none. The parent of
// "/x" is the root "/".
std::string parentFolder(std::string_view path);

// The path without one trailing separator; a lone "/" stays the root.
std::string withoutTrailingSeparator(std::string_view path);

}  // namespace qh
