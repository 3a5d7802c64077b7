/*
 * Keeps the language list, the key string built from it and the selected index as one shared
 * state, which setLanguageList and selectLanguage change.
 */
#include "script/languages.h"

namespace qh {
namespace {

std::vector<std::string> languages{"Base"};
std::string keyString = "Base=";
std::uint8_t current = 0;

}  // namespace

void setLanguageList(std::vector<std::string> list) {
  languages = std::move(list);
  if (languages.empty()) languages.emplace_back("Base");
  // Rebuilt after the fallback above, so an empty list gives "Base=" and {"Base", "de"} gives
  // "Base=de=".
  keyString.clear();
  for (const std::string& language : languages) {
    keyString += language;
    keyString += '=';
  }
}

const std::vector<std::string>& languageList() { return languages; }
const std::string& languageKeyString() { return keyString; }
std::uint8_t currentLanguageIndex() { return current; }

const std::string& currentLanguageName() {
  // A later, shorter list may leave the index behind; it then reads as 0.
  return languages[current < languages.size() ? current : 0];
}

bool selectLanguage(std::string_view name) {
  if (name.empty() || name == "Base") {
    current = 0;
    return true;
  }
  // The index is stored in one byte, so names beyond position 255 cannot be selected.
  for (std::size_t i = 0; i < languages.size() && i <= 255; ++i) {
    if (languages[i] == name) {
      current = static_cast<std::uint8_t>(i);
      return true;
    }
  }
  return false;
}

}  // namespace qh
