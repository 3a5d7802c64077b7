// Script entries through the Script kind's loader: the block and the
// dependency lists before the chunk.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "resources/resource.h"
#include "script/script_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::fuzz::startServices();
  qh::fuzz::writeInput("entry", data, size);
  qh::releaseScript(qh::loadScript("entry", qh::getResource("Script", "fuzz")));
  return 0;
}
