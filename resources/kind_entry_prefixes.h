#pragma once

// The fixed strings the resource kinds put into logical entry names. The
// packer builds archives with the same strings, so once archives exist they
// never change.

#include <string>

namespace qh {

// Script entries: 14 characters before the base name, assembled at run time
// so that the whole text never stands in the program as one literal.
inline std::string scriptEntryPrefix() {
  std::string prefix = "QhS";
  prefix += "cr1pt";
  prefix += '#';
  prefix += "Blob5";
  return prefix;
}

// Lore entries: the language key string, then these 14 characters (twelve
// letters and digits, then "=="), then the base name. Assembled like the
// Script prefix.
inline std::string loreEntrySeparator() {
  std::string separator = "QhL";
  separator += "0reD1al";
  separator += "og";
  separator += "==";
  return separator;
}

}  // namespace qh
