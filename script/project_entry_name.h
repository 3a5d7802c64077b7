#pragma once

// The logical entry name of a project description. The packer writes archives
// with the same text, so once archives exist it never changes.

#include <string>
#include <string_view>

namespace qh {

inline std::string projectEntryName(std::string_view projectName) {
  std::string name = "QhPd";
  name += projectName;
  name += "setup.dat";
  return name;
}

}  // namespace qh
