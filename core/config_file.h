#pragma once

// "Quillhaven.ini": sections in brackets, key = value lines and '#' comments,
// read once at start-up into `configStore`, then only read.

#include <map>
#include <string>
#include <string_view>

namespace qh {

// Composite key "section:key" to value, byte for byte.
using ConfigMap = std::map<std::string, std::string, std::less<>>;

// The process-wide settings. Filled on the main thread before any other
// thread starts; no lock.
ConfigMap& configStore();

// Opens `name` with openFile and adds its settings to configStore. A missing
// or unreadable file adds nothing and says nothing.
void loadConfigFile(std::string_view name);

// The stored value of "section:key", or "" when absent.
std::string getConfig(const char* key);

// Adds the settings of `text` to `store`. A key already there keeps its first
// value and warns "'<key>' defined more than once in '<section>'".
void parseConfigText(std::string_view text, ConfigMap& store);

// The truth of a switch such as "display:startFullscreen": the words true and
// false (lower, upper or capitalised), else a leading 32-bit signed integer
// that is not 0. Anything else is off.
bool configTruth(std::string_view value);

}  // namespace qh
