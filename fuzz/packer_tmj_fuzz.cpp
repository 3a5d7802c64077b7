// Map editor files (".tmj", with embedded tilesets) converted by the packer
// into Map, Tileset and Image entries; the map fixture's pictures and
// tileset lie beside them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/archive/map_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path map = qh::fuzz::writeInput("m.tmj", data, size);
  qh::fuzz::copyFixturePictures("projects/maps/maps");
  qh::tools::MapPackFolders folders;
  folders.mapSource = map.parent_path().string();
  std::vector<qh::tools::PackedMapEntry> entries;
  std::vector<std::string> warnings;
  qh::tools::packMapFolder(folders, entries, warnings);
  return 0;
}
