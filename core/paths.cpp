/*
 * Plain string helpers that reshape paths without touching the file system.
 */
#include "core/paths.h"

namespace qh {

std::string folderPath(std::string_view path) {
  if (path.empty()) return "./";
  std::string folder(path);
  for (char& c : folder)
    if (c == '\\') c = '/';
  // The early return for an empty path guarantees a last character here.
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string parentFolder(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos) return ".";
  // With the only separator in front, "/x" gives "/", while "\x" gives an empty string.
  if (last == 0) return path[0] == '/' ? "/" : "";
  return std::string(path.substr(0, last));
}

std::string withoutTrailingSeparator(std::string_view path) {
  if (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace qh
