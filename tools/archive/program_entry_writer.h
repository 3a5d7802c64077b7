#pragma once

// GPU program entries for the packer, written with the engine's own
// BitWriter. The counts and the SPIR-V size can be overridden so that tests
// can write entries the baker would refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/programs/program_names.h"

namespace qh::tools {

struct ProgramValueSource {
  std::string name;
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
};

struct ProgramEntrySource {
  bool shaper = false;  // the interface list and stream flags come first
  // In the order written (a map would merge repeated names).
  std::vector<std::pair<std::string, ShaperInterfaceEntry>> interface;
  std::uint16_t streamFlags = 0;
  std::uint16_t valueSize = 0;
  std::vector<ProgramValueSource> values;
  std::vector<std::string> images;
  std::vector<std::string> canvases;
  std::vector<std::uint8_t> spirv;
  std::optional<std::uint16_t> interfaceCount, valueCount, imageCount, canvasCount;
  std::optional<std::uint64_t> spirvSize;
};

// The decompressed entry.
std::vector<std::uint8_t> programEntryData(const ProgramEntrySource& source);

// The archive entry: the data as one LZ4 block in the program block format.
std::vector<std::uint8_t> encodeProgramEntry(const std::vector<std::uint8_t>& data);

}  // namespace qh::tools
