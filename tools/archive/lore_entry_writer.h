#pragma once

// Lore entries for the packer: one ".lore" text file holding a dialogue in
// every language of the project (docs/lore-format.md), compiled to the line
// code, pool and header the engine's Lore kind reads. Chunks are checked by
// loading them as text with the engine's Lua.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::tools {

// Raw changes written instead of what the source gives, so that tests can
// make entries the packer would never write.
struct LoreOverrides {
  std::optional<std::uint16_t> referenceCount;  // R as written
  std::optional<std::uint16_t> voiceoverCount;  // V and the offsets written
  std::optional<std::uint8_t> firstGroupKind;
  std::optional<std::uint32_t> firstGroupNameOffset;
  bool unterminatedFirstGroupName = false;  // the name: bytes without NUL at the pool's end
  std::optional<bool> labelFlag;
  std::vector<std::string> extraLabels;  // written after the real labels
  std::optional<std::uint32_t> textStart;
  std::optional<std::uint32_t> textEnd;
  std::uint32_t poolTrim = 0;  // bytes cut from the pool's end
  // Stored instead of the checked chunk with this source text.
  std::map<std::string, std::string> chunkBytes;
};

struct LoreEntry {
  std::vector<std::uint8_t> bytes;  // the archive entry
  std::string error;                // "<file>:<line>: ..." when refused
};

// `languages` in project order; an empty first name reads "Base".
LoreEntry buildLoreEntry(std::string_view source, const std::string& fileName,
                         const std::vector<std::string>& languages,
                         const LoreOverrides& overrides = {});

}  // namespace qh::tools
