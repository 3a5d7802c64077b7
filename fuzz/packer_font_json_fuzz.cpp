// Atlas font descriptions (".font.json") as the packer reads them, with the
// atlas fixture's pages beside them, then written as a Font entry.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/archive/font_entry_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::fuzz::copyFixturePictures("fonts/atlas");
  qh::tools::BitmapFontSource font;
  if (qh::tools::readBitmapFontJson(qh::fuzz::writeInput("f.font.json", data, size), "", font)
          .empty()) {
    qh::tools::buildBitmapFontEntry(font);
    qh::tools::missingKerningCharacters("f.font.json", font);
  }
  return 0;
}
