// Lore dialogue sources (".lore") as the packer compiles them, in a project
// with two languages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/archive/lore_entry_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::tools::buildLoreEntry(std::string_view(reinterpret_cast<const char*>(data), size), "f.lore",
                            {"", "French"});
  return 0;
}
