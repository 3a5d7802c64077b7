#pragma once

// Baked GPU program entries: opening and decompressing one, and reading the
// reflection (values, images, canvases) that precedes its SPIR-V.
//
// Decompressed layout, little-endian: for a Shaper only, the interface list
// (count, then l, b, c, r, list length, lengths, name) and the vertex-stream
// flags; then for every kind the value-block size, the values {offset, size,
// name}, the image names, the canvas names (all counted), the SPIR-V size
// (8 bytes) and the SPIR-V itself.

#include <cstdint>
#include <map>
#include <string>

#include "graphics/programs/program_names.h"

namespace qh {

class BitReader;

// Where a value lies in a program's value block, in bytes.
struct ValuePlace {
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
  bool operator==(const ValuePlace&) const = default;
};

// What a program's descriptor layout is made from.
struct LayoutKey {
  std::uint32_t stage = 0;  // one VkShaderStageFlagBits
  std::uint16_t valueSize = 0;
  std::uint16_t imageCount = 0;
  std::uint16_t canvasCount = 0;
  bool operator==(const LayoutKey&) const = default;
};

// By value size, then image count, canvas count and stage.
bool layoutKeyLess(const LayoutKey& a, const LayoutKey& b);

struct ProgramReflection {
  std::map<std::string, ValuePlace> values;
  std::map<std::string, std::uint16_t> images;    // name -> image index
  std::map<std::string, std::uint16_t> canvases;  // name -> canvas index
  LayoutKey key;  // counts from the entry's count fields; the stage from the kind
};

// The decompressed bytes of a baked entry (array new).
struct BakedComponent {
  std::uint8_t* bytes = nullptr;
  std::int64_t size = 0;
};

// Opens `entryName` and decompresses it into `out` (which the caller then
// owns). 0 success; 1 missing (the ERROR "Missing baked component ..."
// naming the entry and `resourceName` is logged); 3 unreadable, silently.
// `out` is untouched unless 0 is returned.
int loadBakedComponent(const std::string& entryName, const std::string& resourceName,
                       BakedComponent& out);

// Reads the reflection header; bytes missing at the end read as 0. The
// stream is left at the SPIR-V size field.
void readProgramReflection(BitReader& reader, ProgramReflection& reflection);

// A Shaper's interface list and vertex-stream flags, read the same way.
void readShaperFields(BitReader& reader, ShaperInterface& interface, std::uint16_t& streamFlags);

// Where the SPIR-V of an entry lies, once the reflection was read and the
// stream stands at the size field (position `sizeField`).
struct SpirvPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Checks what the loader must rely on before touching the code: every value
// inside the value block, "Matrix" (when `matrixLimit`) at most that many
// bytes, and a SPIR-V size that is a multiple of 4 and fits in the bytes
// after its size field. False for an entry that breaks any of these.
bool checkProgramEntry(const ProgramReflection& reflection, std::uint64_t sizeField,
                       std::uint64_t spirvSize, std::int64_t entrySize, bool checkMatrix,
                       SpirvPlace& place);

}  // namespace qh
