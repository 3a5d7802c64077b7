// Lua sources as the packer makes Script entries of them ("--@uses" headers).
#include <cstddef>
#include <cstdint>

#include "tools/archive/script_entry_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::tools::buildScriptEntry({data, size}, "f.lua");
  return 0;
}
