/*
 * Accepts or refuses a save name by its bytes alone; the save, load and delete bindings ask it
 * before they build a file name.
 */
#include "savedata/save_names.h"

#include <algorithm>

namespace qh {
namespace {

bool isBlank(unsigned char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

bool isRefused(unsigned char byte) {
  constexpr std::string_view kRefused = "#%&{}\\<>*?/$!'\":@+`|=\r\n\t";
  return kRefused.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

bool isValidSaveName(std::string_view name) {
  const auto bytes = [&](auto test) {
    return std::any_of(name.begin(), name.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)); });
  };
  // Looking for a non-blank byte first keeps front() and back() off an empty name, which passes,
  // as does one of spaces.
  if (bytes([](unsigned char b) { return !isBlank(b); }) &&
      (isBlank(static_cast<unsigned char>(name.front())) ||
       isBlank(static_cast<unsigned char>(name.back()))))
    return false;
  return !bytes([](unsigned char b) { return isRefused(b) || b < 32 || b > 127; });
}

}  // namespace qh
