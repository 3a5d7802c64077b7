// GPU program entries as the program loader reads them before any code
// reaches the device: the block, a Shaper's interface (for odd first bytes
// of the block), the reflection header and the checks on the SPIR-V place.
#include <cstddef>
#include <cstdint>

#include "core/bit_stream.h"
#include "core/stream.h"
#include "fuzz/fuzz_support.h"
#include "graphics/programs/program_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::fuzz::startServices();
  qh::fuzz::writeInput("entry", data, size);
  qh::BakedComponent component;
  if (qh::loadBakedComponent("entry", "fuzz", component) != 0) return 0;
  const bool shaper = component.size > 0 && (component.bytes[0] & 1);
  qh::BitReader reader;
  reader.setStream(qh::openBuffer(component.bytes, component.size, true));  // owns the bytes
  if (qh::isNullStream(reader.stream())) return 0;
  if (shaper) {
    qh::ShaperInterface interface;
    std::uint16_t streamFlags = 0;
    qh::readShaperFields(reader, interface, streamFlags);
  }
  qh::ProgramReflection reflection;
  qh::readProgramReflection(reader, reflection);
  const auto sizeField = static_cast<std::uint64_t>(reader.stream().tell());
  const std::uint64_t spirvSize = reader.readU64();
  qh::SpirvPlace place;
  qh::checkProgramEntry(reflection, sizeField, spirvSize, component.size, shaper, place);
  return 0;
}
