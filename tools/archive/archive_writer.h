#pragma once

// Writes the engine's scrambled archives. Kept out of the engine itself: the
// packer, the tests and the build of the engine's own assets use it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qh::tools {

struct PackEntry {
  std::uint64_t number;                 // the entry number (an entry name's value)
  std::span<const std::uint8_t> bytes;  // owned by the caller
};

// Checks the entries and writes them, in order of number, to `path`: first to
// a temporary file beside it that replaces `path` only once complete, so a
// failure leaves no file and an existing one untouched. Returns "" on
// success, else what went wrong.
std::string writeArchive(const std::string& path, std::vector<PackEntry> entries);

}  // namespace qh::tools
