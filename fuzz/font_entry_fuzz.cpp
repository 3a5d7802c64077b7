// Font entries through the Font kind's loader, read both as an atlas font
// and as an outline face (FreeType).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "graphics/text/font_kind.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    if (!qh::startFonts()) return false;
    qh::registerResourceKind("Image", qh::defaultEntryName, qh::defaultKindLoad,
                             qh::defaultKindRelease);
    qh::fuzz::startServices();
    return true;
  }();
  if (!ready) return 0;
  qh::fuzz::writeInput("entry", data, size);
  for (const char* name : {R"(fuzz{"type":"bitmap"})", "fuzz"})
    qh::releaseFont(qh::loadFont("entry", qh::getResource("Font", name)));
  return 0;
}
