/*
 * Converts by way of std::u8string: its char8_t tells std::filesystem that the bytes are UTF-8,
 * where plain char would mean the system's narrow encoding.
 */
#include "platform/utf8_paths.h"

namespace qh {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string genericUtf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace qh
