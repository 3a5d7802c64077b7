/*
 * Turns a baked program entry into name maps and a layout key. loadBakedComponent opens the entry
 * and decompresses its bytes. On a stream over such bytes, readShaperFields comes first for a
 * Shaper and readProgramReflection follows, since each starts where the stream was left. The
 * readers store offsets and sizes unchecked; checkProgramEntry tests them afterwards and fills in
 * where the SPIR-V lies.
 */
#include "graphics/programs/program_entry.h"

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"

namespace qh {
namespace {

// Counts and fields are read raw, into zeroed variables, so that bytes
// missing at the end of the stream read as 0.
std::uint16_t readU16(BitReader& reader) { return reader.readU16(); }

template <typename Map>
void readNames(BitReader& reader, Map& names, std::uint16_t count) {
  // A name's index is its position in the list. A repeated name keeps its last index, so the map
  // can hold fewer names than `count`.
  for (std::uint16_t i = 0; i < count; ++i) names[reader.readCompactString()] = i;
}

}  // namespace

bool layoutKeyLess(const LayoutKey& a, const LayoutKey& b) {
  if (a.valueSize != b.valueSize) return a.valueSize < b.valueSize;
  if (a.imageCount != b.imageCount) return a.imageCount < b.imageCount;
  if (a.canvasCount != b.canvasCount) return a.canvasCount < b.canvasCount;
  return a.stage < b.stage;
}

int loadBakedComponent(const std::string& entryName, const std::string& resourceName,
                       BakedComponent& out) {
  BitReader reader;
  reader.setStream(openFile(entryName));
  if (isNullStream(reader.stream())) {
    logError("Missing baked component " + entryName + " for " + resourceName);
    return 1;
  }
  Lz4Block block = reader.readLz4Block(kGpuProgramBlockFormat);
  reader.setStream(nullptr);
  if (!block) return 3;
  // Ownership passes to `out` here. A pointer it already held is overwritten, not freed, so
  // callers pass an empty one.
  out.bytes = block.bytes.release();
  out.size = block.size;
  return 0;
}

void readProgramReflection(BitReader& reader, ProgramReflection& reflection) {
  // key.stage is left as it was, because the entry does not store it.
  reflection.key.valueSize = readU16(reader);
  const std::uint16_t valueCount = readU16(reader);
  for (std::uint16_t i = 0; i < valueCount; ++i) {
    ValuePlace place;
    place.offset = readU16(reader);
    place.size = readU16(reader);
    reflection.values[reader.readCompactString()] = place;
  }
  reflection.key.imageCount = readU16(reader);
  readNames(reader, reflection.images, reflection.key.imageCount);
  reflection.key.canvasCount = readU16(reader);
  readNames(reader, reflection.canvases, reflection.key.canvasCount);
}

void readShaperFields(BitReader& reader, ShaperInterface& interface, std::uint16_t& streamFlags) {
  const std::uint16_t count = readU16(reader);
  for (std::uint16_t i = 0; i < count; ++i) {
    ShaperInterfaceEntry entry;
    entry.l = readU16(reader);
    entry.b = reader.readU8();
    entry.c = reader.readU8();
    entry.r = reader.readU8();
    const std::uint8_t lengths = reader.readU8();
    for (std::uint8_t j = 0; j < lengths; ++j) entry.d.push_back(reader.readU32());
    interface[reader.readCompactString()] = std::move(entry);
  }
  streamFlags = readU16(reader);
}

bool checkProgramEntry(const ProgramReflection& reflection, std::uint64_t sizeField,
                       std::uint64_t spirvSize, std::int64_t entrySize, bool checkMatrix,
                       SpirvPlace& place) {
  for (const auto& [name, value] : reflection.values) {
    // Summed in 32 bits: offset 65535 with size 1 gives 65536, which exceeds every 16-bit
    // valueSize.
    if (std::uint32_t{value.offset} + value.size > reflection.key.valueSize) return false;
  }
  if (checkMatrix) {
    const auto matrix = reflection.values.find("Matrix");
    if (matrix != reflection.values.end() && matrix->second.size > 64) return false;
  }
  // A negative size has to be rejected before the casts below, which would turn -1 into a huge
  // one.
  if (entrySize < 0 || spirvSize % 4 != 0) return false;
  const std::uint64_t codeStart = sizeField + 8;
  if (codeStart > static_cast<std::uint64_t>(entrySize)) return false;
  // Subtracting keeps a huge spirvSize from wrapping a sum. With entrySize 100 and sizeField 40
  // the code starts at 48, so a size of 52 passes and 56 fails.
  if (spirvSize > static_cast<std::uint64_t>(entrySize) - codeStart) return false;
  place.offset = codeStart;
  place.size = spirvSize;
  return true;
}

}  // namespace qh
