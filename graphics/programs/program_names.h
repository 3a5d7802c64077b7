#pragma once

// How GPU programs are named in the archives, shared by the engine's kinds
// and the packer's program baker: the logical entry names of the three
// kinds, and the parameter text with which a Material names the Painter
// variant baked for its Shaper's interface. Header-only, over the engine's
// own name normalisation, so that both sides hash exactly the same text.

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "resources/kind_entry_prefixes.h"
#include "resources/resource_name.h"

namespace qh {

// One output a Shaper hands on to its Painter. The numbers belong to the
// baker: l location, b base type (0 float, 1 int, 2 uint), c components,
// r matrix columns (else 1), d array lengths.
struct ShaperInterfaceEntry {
  std::uint16_t l = 0;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
  std::uint8_t r = 0;
  std::vector<std::uint32_t> d;
  bool operator==(const ShaperInterfaceEntry&) const = default;
};

// By name, compared byte by byte.
using ShaperInterface = std::map<std::string, ShaperInterfaceEntry>;

inline std::string shaperEntryText(std::string_view baseName) {
  return shaperEntryPrefix() + std::string(baseName);
}

inline std::string gpuScriptEntryText(std::string_view baseName) {
  return gpuScriptEntryPrefix() + std::string(baseName);
}

// `resourceName` is the Painter's whole normalised name, parameters
// included; one leading "*" of it is dropped.
inline std::string painterEntryText(std::string_view baseName, std::string_view resourceName) {
  if (resourceName.starts_with('*')) resourceName.remove_prefix(1);
  std::string text = painterEntryPrefix();
  text += baseName;
  text += resourceName;
  return text;
}

// The JSON text naming the Painter variant for `interface`: "{}" when it is
// empty, else one member per entry in name order; "" when a name is empty or
// holds a double quote (no Painter can be asked for then).
inline std::string painterParameterText(const ShaperInterface& interface) {
  if (interface.empty()) return "{}";
  std::string text = "{";
  for (const auto& [name, entry] : interface) {
    if (name.empty() || name.find('"') != std::string::npos) return {};
    text += '"';
    text += name;
    text += "\":{\"l\":" + std::to_string(entry.l) + ",\"b\":" + std::to_string(entry.b) +
            ",\"c\":" + std::to_string(entry.c) + ",\"r\":" + std::to_string(entry.r) +
            ",\"s\":" + std::to_string(entry.d.size()) + ",\"d\":[";
    for (std::uint32_t length : entry.d) text += std::to_string(length) + ",";
    text += "],},";
  }
  text += "}";
  return text;
}

// The normalised name of the Painter `painterBase` for `interface`, or ""
// when the interface cannot name one.
inline std::string painterVariantName(std::string_view painterBase,
                                      const ShaperInterface& interface) {
  const std::string parameters = painterParameterText(interface);
  if (parameters.empty()) return {};
  Json::Value parsed;
  return parseResourceName(std::string(painterBase) + parameters, parsed).value_or(std::string());
}

}  // namespace qh
