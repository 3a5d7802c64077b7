/*
 * Loads one dialogue entry into a LoreData and hands it over as an untyped payload. loadLore
 * unpacks the pool, readLoreHeader reads the rest of the stream, and checkAndFill holds every
 * offset against the pool; after that, references and voiceovers are turned into Resources. The
 * accessors of LoreData lean on these checks, so a new offset field needs its own check there.
 */
#include "script/lore_kind.h"

#include <cstring>
#include <new>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"
#include "script/languages.h"
#include "script/lore_entry_name.h"

namespace qh {
namespace {

// A reference as the entry states it, before any Resource is looked up.
struct ReferenceSource {
  // Both offsets count bytes from the start of the pool and name zero-terminated strings.
  std::uint32_t keyOffset;
  std::uint32_t nameOffset;
  std::uint8_t kind;
  bool file;
};

struct GroupSource {
  std::uint32_t nameOffset;
  std::uint8_t count;
  std::uint8_t kind;
};

// What an entry holds after the pool, read in full before anything is trusted.
struct LoreHeader {
  std::vector<GroupSource> groups;
  std::vector<ReferenceSource> references;
  // The total stated by the entry, later compared with the references found in the groups.
  std::uint32_t referenceCount = 0;
  bool labelFlag = false;
  std::vector<std::string> labels;
  // textStart and textEnd bound the line code inside the pool; the label table begins at textEnd.
  std::uint32_t textStart = 0;
  std::vector<std::uint32_t> voiceovers;
  std::uint32_t textEnd = 0;
};

// False when the header breaks the format before its end (counts that do not
// add up, or a stream that ran out).
bool readLoreHeader(BitReader& reader, LoreHeader& header) {
  // The order of these reads is the entry's format, so neither they nor the steps below can be
  // rearranged on their own.
  const std::uint16_t voiceoverCount = reader.readU16();
  const std::uint8_t groupCount = reader.readU8();
  const std::uint16_t labelCount = reader.readU16();
  header.referenceCount = reader.readU16();
  if (reader.stream().failed()) return false;
  header.groups.reserve(groupCount);
  for (unsigned g = 0; g < groupCount; ++g) {
    GroupSource group{};
    group.nameOffset = reader.readU32();
    group.count = reader.readU8();
    group.kind = reader.readU8();
    if (reader.stream().failed()) return false;
    header.groups.push_back(group);
    for (unsigned i = 0; i < group.count; ++i) {
      ReferenceSource reference{};
      reference.keyOffset = reader.readU32();
      reference.nameOffset = reader.readU32();
      reference.kind = group.kind;
      if (reader.stream().failed()) return false;
      header.references.push_back(reference);
    }
  }
  // The record is sized by R: the groups must fill it exactly.
  if (header.references.size() != header.referenceCount) return false;
  // The file flags are stored apart from the references: one bit each, after all groups and in the
  // same order.
  for (ReferenceSource& reference : header.references) reference.file = reader.readBit();
  header.labelFlag = reader.readBit();
  header.labels.reserve(labelCount);
  // The loop stops at the first failed read, so a large count on a short stream does not keep
  // adding empty strings; the last line reports the failure.
  for (unsigned i = 0; i < labelCount && !reader.stream().failed(); ++i)
    header.labels.push_back(reader.readCompactString());
  header.textStart = reader.readU32();
  header.voiceovers.reserve(voiceoverCount);
  for (unsigned i = 0; i < voiceoverCount && !reader.stream().failed(); ++i)
    header.voiceovers.push_back(reader.readU32());
  header.textEnd = reader.readU32();
  return !reader.stream().failed();
}

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
  // Built byte by byte, so neither the alignment of the pointer nor the host's byte order matters:
  // 78 56 34 12 gives 0x12345678.
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Checks every count, offset and position against the pool and fills the
// payload's own fields (no Resource yet). False: the entry is corrupt.
bool checkAndFill(const LoreHeader& header, LoreData& lore) {
  // True when a zero byte follows the offset inside the pool. poolString depends on this, since it
  // reads up to the first zero without a limit.
  const auto terminated = [&](std::uint32_t offset) {
    return offset < lore.poolSize &&
           std::memchr(lore.pool.get() + offset, 0, lore.poolSize - offset) != nullptr;
  };
  for (const GroupSource& group : header.groups)
    if (group.kind >= resourceKindTable.size() || !terminated(group.nameOffset)) return false;
  for (const ReferenceSource& reference : header.references)
    if (!terminated(reference.keyOffset) || !terminated(reference.nameOffset)) return false;
  for (std::uint32_t offset : header.voiceovers)
    if (!terminated(offset)) return false;
  // This order also keeps the later subtractions of textStart and textEnd from wrapping below
  // zero.
  if (header.textStart > header.textEnd || header.textEnd > lore.poolSize) return false;

  // A later duplicate wins; numbers must stay inside one language's stride.
  const std::uint32_t first = header.labelFlag ? 2 : 1;
  for (std::size_t i = 0; i < header.labels.size(); ++i)
    lore.labels[header.labels[i]] = static_cast<std::int32_t>(first + i);
  const std::uint64_t distinct = lore.labels.size();
  if (!header.labels.empty() && first + header.labels.size() - 1 > distinct) return false;

  lore.textStart = header.textStart;
  lore.textEnd = header.textEnd;
  lore.textLength = static_cast<std::int32_t>(header.textEnd - header.textStart);
  lore.languageCount = static_cast<std::uint32_t>(languageList().size());
  // One row of the table per language, with slots for numbers 0 up to the count of distinct
  // labels: 3 labels give a stride of 4, and 2 languages then need 8 entries, or 32 bytes.
  lore.labelStride = static_cast<std::uint32_t>(distinct + 1);
  const std::uint64_t entries = std::uint64_t{lore.languageCount} * lore.labelStride;
  if (entries * 4 > lore.poolSize - lore.textEnd) return false;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint32_t position = readLittleEndian32(lore.pool.get() + lore.textEnd + 4 * i);
    // An empty text region fails here, because the table has at least one entry and no position is
    // below 0.
    if (position >= static_cast<std::uint32_t>(lore.textLength)) return false;
  }
  return true;
}

}  // namespace

std::int32_t LoreData::labelPosition(std::uint32_t language, std::uint32_t number) const {
  if (language >= languageCount || number >= labelStride) return -1;
  // Rows follow each other by language: with a stride of 4, language 1 and number 2 give index 6,
  // which is 24 bytes past textEnd.
  const std::uint64_t index = std::uint64_t{language} * labelStride + number;
  return static_cast<std::int32_t>(readLittleEndian32(pool.get() + textEnd + 4 * index));
}

std::string_view LoreData::poolString(std::uint32_t offset) const {
  // The view's length is found by searching for the zero byte, so an offset that was not checked
  // could read past the pool.
  return reinterpret_cast<const char*>(pool.get() + offset);
}

std::string loreEntryName(std::string_view baseName, const Resource*) {
  return loreEntryNameOf(languageKeyString(), baseName);
}

void* loadLore(const std::string& entryName, Resource* resource) {
  BitReader entry;
  entry.setStream(openFile(entryName));
  // Without a stream the load ends with no payload and no message from this function, unlike the
  // corrupt case below.
  if (isNullStream(entry.stream())) return nullptr;
  Lz4Block pool = entry.readLz4Block(kLoreBlockFormat);
  if (!pool) return nullptr;

  // The non-throwing new turns a failed allocation into a logged message, and the unique_ptr frees
  // the payload on every early return below.
  std::unique_ptr<LoreData> lore(new (std::nothrow) LoreData);
  if (!lore) {
    logError("OOM");
    return nullptr;
  }
  // The pool moves in before the checks because checkAndFill and poolString read it through the
  // payload.
  lore->pool = std::move(pool.bytes);
  lore->poolSize = static_cast<std::uint64_t>(pool.size);
  LoreHeader header;
  if (!readLoreHeader(entry, header) || !checkAndFill(header, *lore)) {
    logWarning(resource->name + " corrupt");
    return nullptr;
  }
  // Nothing more is read from the entry, so its stream is given up before other resources are
  // looked up.
  entry.setStream(nullptr);

  lore->groups.reserve(header.groups.size());
  for (const GroupSource& group : header.groups)
    lore->groups.push_back({group.nameOffset, group.count});
  lore->references.reserve(header.references.size());
  for (const ReferenceSource& reference : header.references) {
    Resource* target =
        getResource(resourceKindTable[reference.kind], lore->poolString(reference.nameOffset));
    lore->references.push_back({target, reference.keyOffset, reference.file});
  }
  for (const LoreReference& reference : lore->references)
    if (!reference.file) addResourceDependency(resource, reference.resource);
  lore->voiceovers.reserve(header.voiceovers.size());
  for (std::uint32_t offset : header.voiceovers) {
    std::string name(lore->poolString(offset));
    // The suffix is part of the name asked for: "hello" is requested as "hello{"stream":true}".
    name += "{\"stream\":true}";
    Resource* voiceover = getResource("Audio", name);
    addResourceDependency(resource, voiceover);
    lore->voiceovers.push_back(voiceover);
  }
  // Ownership passes to the caller as a bare pointer, and releaseLore is its counterpart.
  return lore.release();
}

// The cast back to LoreData is needed for the destructor to run and free the pool and the lists.
void releaseLore(void* payload) { delete static_cast<LoreData*>(payload); }

void registerLoreKind() { registerResourceKind("Lore", loreEntryName, loadLore, releaseLore); }

}  // namespace qh
