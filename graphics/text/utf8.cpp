/*
 * Checks UTF-8 one sequence at a time and builds a forward cursor and a repair pass on that check.
 * decode judges the bytes at a position without moving anything; nextUtf8CodePoint and repairUtf8
 * choose their step from its verdict. The cursor moves one byte after an error, while the repair
 * pass steps by the kind of error, so the two can give different numbers of U+FFFD for the same
 * broken bytes.
 */
#include "graphics/text/utf8.h"

namespace qh {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte begins (0: none), its payload bits, and
// the smallest value of that length.
struct Lead {
  int length;
  std::uint32_t bits;
  std::uint32_t minimum;
};

Lead leadOf(unsigned char byte) {
  if (byte < 0x80) return {1, byte, 0};
  if (byte >= 0xC0 && byte < 0xE0) return {2, byte & 0x1Fu, 0x80};
  if (byte >= 0xE0 && byte < 0xF0) return {3, byte & 0x0Fu, 0x800};
  if (byte >= 0xF0 && byte < 0xF8) return {4, byte & 0x07u, 0x10000};
  return {0, 0, 0};
}

enum class Decoded { Valid, NoLead, CutShort, Bad };

// Decodes one sequence at `at`; `length` is how far a valid one reaches.
Decoded decode(const unsigned char* at, const unsigned char* end, std::uint32_t& value,
               int& length) {
  const Lead lead = leadOf(*at);
  if (lead.length == 0) return Decoded::NoLead;
  value = lead.bits;
  for (int i = 1; i < lead.length; ++i) {
    if (at + i >= end) return Decoded::CutShort;
    if (!isContinuation(at[i])) return Decoded::Bad;
    value = (value << 6) | (at[i] & 0x3Fu);
  }
  length = lead.length;
  // The loop checks only the shape, so overlong forms, surrogates and values past U+10FFFF are
  // caught here: C0 80 decodes to 0, below the 2-byte minimum of 0x80, and is Bad.
  if (value < lead.minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    return Decoded::Bad;
  return Decoded::Valid;
}

}  // namespace

// The cursor must be before `end`, since decode reads the lead byte unchecked.
std::uint32_t nextUtf8CodePoint(const char*& cursor, const char* end) {
  const auto* at = reinterpret_cast<const unsigned char*>(cursor);
  std::uint32_t value = 0;
  int length = 1;
  if (decode(at, reinterpret_cast<const unsigned char*>(end), value, length) != Decoded::Valid) {
    ++cursor;
    return kReplacementCharacter;
  }
  cursor += length;
  return value;
}

void appendUtf8(std::uint32_t codePoint, std::string& text) {
  auto put = [&text](std::uint32_t byte) { text.push_back(static_cast<char>(byte)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | ((codePoint >> 18) & 0x07));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

std::string repairUtf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  const auto* at = reinterpret_cast<const unsigned char*>(input.data());
  const auto* end = at + input.size();
  while (at < end) {
    std::uint32_t value = 0;
    int length = 1;
    switch (decode(at, end, value, length)) {
      case Decoded::Valid:
        out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
        at += length;
        break;
      case Decoded::NoLead:
        appendUtf8(kReplacementCharacter, out);
        ++at;
        break;
      // All bytes up to the end belonged to this sequence, so one U+FFFD stands for them: E2 82 at
      // the end becomes a single mark.
      case Decoded::CutShort:
        appendUtf8(kReplacementCharacter, out);
        at = end;
        break;
      case Decoded::Bad:
        appendUtf8(kReplacementCharacter, out);
        // Skips the continuation bytes left behind, so C0 80 gives one U+FFFD, while E2 28 loses
        // only E2 and keeps the 28.
        ++at;
        while (at < end && isContinuation(*at)) ++at;
        break;
    }
  }
  return out;
}

}  // namespace qh
