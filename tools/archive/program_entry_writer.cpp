/*
 * Turns a program description into the bytes of one archive entry: a header written field by field
 * through BitWriter, then the raw SPIR-V. The field order is the format, so a reader must take the
 * fields in the same sequence. programEntryData gives the plain bytes, and encodeProgramEntry
 * packs such bytes into an LZ4 block.
 */
#include "tools/archive/program_entry_writer.h"

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh::tools {

std::vector<std::uint8_t> programEntryData(const ProgramEntrySource& source) {
  std::vector<std::uint8_t> data;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(data)));
  // An override changes only the number written. With interfaceCount 3 and one interface entry,
  // the count says 3 but the loop still writes one.
  auto count = [](std::optional<std::uint16_t> given, std::size_t real) {
    return given ? *given : static_cast<std::uint16_t>(real);
  };
  if (source.shaper) {
    writer.writeI16(count(source.interfaceCount, source.interface.size()));
    for (const auto& [name, entry] : source.interface) {
      writer.writeI16(entry.l);
      writer.writeI8(entry.b);
      writer.writeI8(entry.c);
      writer.writeI8(entry.r);
      writer.writeI8(static_cast<std::uint8_t>(entry.d.size()));
      for (std::uint32_t length : entry.d) writer.writeI32(length);
      writer.writeCompactString(name);
    }
    writer.writeI16(source.streamFlags);
  }
  writer.writeI16(source.valueSize);
  writer.writeI16(count(source.valueCount, source.values.size()));
  for (const ProgramValueSource& value : source.values) {
    writer.writeI16(value.offset);
    writer.writeI16(value.size);
    writer.writeCompactString(value.name);
  }
  writer.writeI16(count(source.imageCount, source.images.size()));
  for (const std::string& name : source.images) writer.writeCompactString(name);
  writer.writeI16(count(source.canvasCount, source.canvases.size()));
  for (const std::string& name : source.canvases) writer.writeCompactString(name);
  writer.writeU64(source.spirvSize ? *source.spirvSize : source.spirv.size());
  // The writer lets go of `data` before the SPIR-V is appended to the vector directly, behind the
  // header.
  writer.setStream(nullptr);
  data.insert(data.end(), source.spirv.begin(), source.spirv.end());
  return data;
}

std::vector<std::uint8_t> encodeProgramEntry(const std::vector<std::uint8_t>& data) {
  return encodeLz4Block(data, kGpuProgramBlockFormat);
}

}  // namespace qh::tools
