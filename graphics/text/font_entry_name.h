#pragma once

// The logical entry name of a font. Header-only so that the packer names font
// entries exactly as the engine looks them up.

#include <json/value.h>

#include <string>
#include <string_view>

#include "resources/kind_entry_prefixes.h"

namespace qh {

// The "type" parameter as text; empty when absent or when it is an array or
// an object (which have no text).
inline std::string fontTypeOf(const Json::Value& parameters) {
  if (!parameters.isObject()) return {};
  const Json::Value* type = parameters.find("type", "type" + 4);
  if (!type || type->isArray() || type->isObject() || type->isNull()) return {};
  return type->asString();
}

inline bool isBitmapFontType(const Json::Value& parameters) {
  return fontTypeOf(parameters) == "bitmap";
}

// `baseName` is the kind folder and the name up to its parameters.
inline std::string fontEntryNameFor(std::string_view baseName, const Json::Value& parameters) {
  std::string name = fontEntryPrefix();
  name += baseName;
  name += baseName;
  name += fontTypeOf(parameters);
  return name;
}

}  // namespace qh
