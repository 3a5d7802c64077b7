#pragma once

// Logical entry names of Map and Tileset entries. Header-only so that the
// packer names the entries exactly as the engine looks them up.

#include <json/value.h>

#include <string>
#include <string_view>

#include "resources/kind_entry_prefixes.h"

namespace qh {

inline std::string mapEntryNameFor(std::string_view baseName) {
  return mapEntryPrefix() + std::string(baseName);
}

// The text of the parameter "i" follows the name; an array or an object has
// no text and counts as absent.
inline std::string tilesetEntryNameFor(std::string_view baseName, const Json::Value& parameters) {
  std::string name = tilesetEntryPrefix() + std::string(baseName);
  if (parameters.isObject())
    if (const Json::Value* index = parameters.find("i", "i" + 1);
        index && !index->isArray() && !index->isObject())
      name += index->asString();
  return name;
}

}  // namespace qh
