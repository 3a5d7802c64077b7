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

// Audio entries: likewise 14 characters.
inline std::string audioEntryPrefix() {
  std::string prefix = "QhS";
  prefix += "0und";
  prefix += '#';
  prefix += "Opus55";
  return prefix;
}

}  // namespace qh
