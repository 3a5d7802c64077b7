// Project descriptions ("setup.dat", its schema section included) as the
// engine reads them at start-up.
#include <cstddef>
#include <cstdint>

#include "core/bit_stream.h"
#include "core/stream.h"
#include "script/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::BitReader reader;
  reader.setStream(qh::openBuffer(data, static_cast<std::int64_t>(size), false));
  qh::Project project;
  qh::readProjectDescription(reader, project);
  return 0;
}
