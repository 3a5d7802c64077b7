#pragma once

// The project's languages, the one the scripts chose and the key string that
// ties Lore entries to the language list. Main thread while a project starts,
// game thread afterwards; never both at once, so there is no lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Puts `languages` in place (an empty list becomes {"Base"}) and rebuilds the
// key string. The current index is kept.
void setLanguageList(std::vector<std::string> languages);

const std::vector<std::string>& languageList();
// Every language name followed by "=", in list order.
const std::string& languageKeyString();
std::uint8_t currentLanguageIndex();
const std::string& currentLanguageName();

// Selects by name: empty or "Base" selects 0, otherwise the first exact match.
// False (nothing changed) when no language has that name.
bool selectLanguage(std::string_view name);

}  // namespace qh
