#pragma once

// UTF-8, the engine's text, to and from UTF-16, the wide calls' text.

#include <string>
#include <string_view>

namespace qh {

// False for text that is not UTF-8 or holds a zero (which would end a
// name early and name another file).
bool toWide(std::string_view text, std::wstring& wide);

// Unpaired surrogates (possible in file names) become U+FFFD.
std::string fromWide(std::wstring_view wide);

}  // namespace qh
