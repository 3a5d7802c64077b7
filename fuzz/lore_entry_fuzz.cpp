// Lore entries through the Lore kind's loader, then the reader's
// interpreter over every label of every language it holds.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "fuzz/fuzz_support.h"
#include "resources/resource.h"
#include "script/lore_kind.h"
#include "script/lore_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::fuzz::startServices();
  qh::fuzz::writeInput("entry", data, size);
  qh::Resource* resource = qh::getResource("Lore", "fuzz");
  auto* lore = static_cast<qh::LoreData*>(qh::loadLore("entry", resource));
  if (!lore) return 0;
  qh::LoreReaderRecord reader;
  reader.lore = resource;
  qh::LoreInstruction instruction;
  for (std::uint8_t language = 0; language < 4; ++language) {
    reader.language = language;
    qh::seekLoreLabel(*lore, reader, "");
    // Each step goes on where the last one stopped, as Next does.
    for (int step = 0; step < 64 && reader.position >= 0; ++step) {
      qh::readLoreInstruction(*lore, reader, reader.position, instruction);
      if (instruction.stop == qh::LoreStop::End || instruction.stop == qh::LoreStop::Loops) break;
      reader.position = instruction.next;
    }
  }
  qh::releaseLore(lore);
  return 0;
}
