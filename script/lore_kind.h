#pragma once

// The Lore kind: a dialogue in every language of the project, with its line
// code, labels, Lua chunks and the resources it refers to. Loaded on a loader
// thread; the whole entry is checked before any Resource is looked up, so a
// damaged entry gives "<name> corrupt" and no payload. Readers (lore_reader.h)
// read the payload under the Lore Resource's mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

struct Resource;

struct LoreGroup {
  std::uint32_t nameOffset;
  std::uint8_t referenceCount;
};

struct LoreReference {
  Resource* resource;
  std::uint32_t keyOffset;
  bool file;  // a file reference: no dependency, read as a bare "File" handle
};

struct LoreData {
  std::map<std::string, std::int32_t, std::less<>> labels;  // name -> label number
  std::unique_ptr<std::uint8_t[]> pool;
  std::uint64_t poolSize = 0;
  std::uint32_t textStart = 0;
  std::uint32_t textEnd = 0;
  std::int32_t textLength = 0;
  std::vector<Resource*> voiceovers;      // streamed Audio resources
  std::vector<LoreGroup> groups;          // in entry order
  std::vector<LoreReference> references;  // in group order
  std::uint32_t languageCount = 0;        // languages the label table holds
  std::uint32_t labelStride = 0;          // distinct labels + 1

  // The label table entry of a language and label number: a position inside
  // the text region, or -1 when the pair is outside the table.
  std::int32_t labelPosition(std::uint32_t language, std::uint32_t number) const;
  // The zero-terminated pool string at `offset` (checked when loading).
  std::string_view poolString(std::uint32_t offset) const;
};

// Instruction codes of the line code; any other byte ends the reading.
enum LoreOpcode : std::uint8_t {
  kLoreVoiceover8 = 0,
  kLoreVoiceover16 = 1,
  kLoreSpeaker16 = 2,
  kLoreSpeaker32 = 3,
  kLoreSpeakerChunk16 = 4,
  kLoreSpeakerChunk32 = 5,
  kLoreText16 = 6,
  kLoreText32 = 7,
  kLoreComposed = 8,
  kLoreCode16 = 9,
  kLoreCode32 = 10,
  kLoreJump = 11,
  kLoreCondition16 = 12,
  kLoreCondition32 = 13,
  kLoreEnd = 0xFF,
};

std::string loreEntryName(std::string_view baseName, const Resource* resource);
void* loadLore(const std::string& entryName, Resource* resource);
void releaseLore(void* payload);

// Registers "Lore" (no finish step). Called by the start-up with the other
// resource kinds.
void registerLoreKind();

}  // namespace qh
