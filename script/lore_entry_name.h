#pragma once

// The logical entry name of a Lore: the language key string, the Lore
// separator, then the base name (the kind's folder and the resource name).
// The packer names entries with the same function, so that a Lore packed for
// one list of languages is found only under that list.

#include <string>
#include <string_view>
#include <vector>

#include "resources/kind_entry_prefixes.h"

namespace qh {

// Every language followed by "=", in list order; an empty list or an empty
// first name reads as "Base", as the engine's language list does.
inline std::string languageKeyOf(const std::vector<std::string>& languages) {
  if (languages.empty()) return "Base=";
  std::string key;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    key += i == 0 && languages[i].empty() ? std::string("Base") : languages[i];
    key += '=';
  }
  return key;
}

inline std::string loreEntryNameOf(std::string_view languageKey, std::string_view baseName) {
  std::string name(languageKey);
  name += loreEntrySeparator();
  name += baseName;
  return name;
}

}  // namespace qh
