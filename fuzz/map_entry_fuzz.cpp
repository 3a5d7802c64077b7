// Map and Tileset entries as an archive holds them (an LZ4 block), each
// input read by both kinds' loaders: the block, the records and the
// resources they name.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "graphics/map/map_kind.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    qh::registerMapKinds();
    qh::registerResourceKind("Image", qh::defaultEntryName, qh::defaultKindLoad,
                             qh::defaultKindRelease);
    qh::fuzz::startServices();
    return true;
  }();
  (void)ready;
  qh::fuzz::writeInput("entry", data, size);
  qh::releaseMap(qh::loadMap("entry", qh::getResource("Map", "fuzz")));
  qh::releaseTileset(qh::loadTileset("entry", qh::getResource("Tileset", "fuzz")));
  return 0;
}
