#pragma once

// UTF-8 (RFC 3629) for texts: decoding valid text, encoding code points and
// repairing invalid input into valid text.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh {

inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// The code point at `cursor` in valid UTF-8, advancing the cursor; a byte
// that begins no valid sequence gives U+FFFD and moves one byte.
std::uint32_t nextUtf8CodePoint(const char*& cursor, const char* end);
// Appends the 1 to 4 bytes of `codePoint`.
void appendUtf8(std::uint32_t codePoint, std::string& text);
// The input with every invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view input);

}  // namespace qh
