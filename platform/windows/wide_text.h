#pragma once

// UTF-8, the engine's text, to and from UTF-16, the wide calls' text.

#include <string>
#include <string_view>

namespace qh {

// False for text that is not UTF-8 or holds a zero (which would end a
// name early and name another file).
bool toWide(std::string_view text, std::wstring& wide);

// A file name for the wide file calls: as toWide, and a long one (from 248
// characters, where CreateDirectoryW stops without the system's long-path
// support) made full and given the "\\?\" form, which every wide file call
// takes up to 32767 characters whatever the manifest and the registry say.
bool toWidePath(std::string_view path, std::wstring& wide);

// Unpaired surrogates (possible in file names) become U+FFFD.
std::string fromWide(std::wstring_view wide);

}  // namespace qh
