#pragma once

// The folders the resource kinds get when a project starts: every section's
// own, except that a Material folder moves to Painter and Shaper and a Map
// folder is shared with Tileset. Header-only so that the packer names
// entries exactly as the engine will look them up.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "resources/resource_kind.h"

namespace qh {

// `sectionFolders` in kind table order, "/" already added. The result holds
// the ten kinds in table order, then "Tileset".
inline std::array<std::pair<std::string_view, std::string>, 11> startedKindFolders(
    const std::array<std::string, 10>& sectionFolders) {
  std::array<std::pair<std::string_view, std::string>, 11> folders;
  for (std::size_t i = 0; i < resourceKindTable.size(); ++i)
    folders[i] = {resourceKindTable[i], sectionFolders[i]};
  folders[10] = {"Tileset", ""};
  auto folderOf = [&](std::string_view kind) -> std::string& {
    for (auto& [name, folder] : folders)
      if (name == kind) return folder;
    return folders[10].second;
  };
  if (const std::string material = folderOf("Material"); !material.empty()) {
    folderOf("Painter") = material;
    folderOf("Shaper") = material;
    folderOf("Material").clear();
  }
  if (const std::string map = folderOf("Map"); !map.empty()) folderOf("Tileset") = map;
  return folders;
}

}  // namespace qh
