// Packing one map of side x side 16-px cells, grass everywhere and a tree
// (32 x 48 px, reaching one cell right and two up) on every fourth cell or on
// none, into chunks of 2, 8 and 32 cells a side: reading the editor's JSON,
// the cells that reach into each chunk, and writing the Map entry.
//   build/bench/map_pack_bench
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/archive/map_pack.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

void writePicture(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGBA;
  const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 200);
  png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr);
}

// The Map folder of one map; trees on every fourth cell when `trees`.
fs::path writeMapFolder(int side, bool trees) {
  const fs::path folder = fs::temp_directory_path() / "qh_map_pack_bench";
  fs::remove_all(folder);
  fs::create_directories(folder);
  writePicture(folder / "grass.png", 16, 16);
  writePicture(folder / "tree.png", 32, 48);
  std::string data;
  data.reserve(static_cast<std::size_t>(side) * side * 2);
  for (int i = 0; i < side * side; ++i)
    data += (i ? "," : "") + std::string(trees && i % 4 == 0 ? "2" : "1");
  std::ofstream(folder / "big.tmj")
      << R"({"orientation": "orthogonal", "renderorder": "right-down", "width": )" << side
      << R"(, "height": )" << side << R"(, "tilewidth": 16, "tileheight": 16, "tilesets": [
           {"firstgid": 1, "name": "t", "columns": 0, "tilecount": 2, "tilewidth": 32,
            "tileheight": 48, "tiles": [
              {"id": 0, "image": "grass.png", "imagewidth": 16, "imageheight": 16},
              {"id": 1, "image": "tree.png", "imagewidth": 32, "imageheight": 48}]}],
         "layers": [{"type": "tilelayer", "name": "g", "width": )"
      << side << R"(, "height": )" << side << R"(, "data": [)" << data << "]}]}";
  return folder;
}

void map_pack(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const fs::path folder = writeMapFolder(side, state.range(2) != 0);
  tools::MapPackFolders folders;
  folders.mapSource = folder.string();
  folders.mapEntry = "maps/";
  folders.tilesetEntry = "maps/";
  folders.chunkSize = static_cast<std::uint32_t>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<tools::PackedMapEntry> entries;
    std::vector<std::string> warnings;
    if (std::string problem = tools::packMapFolder(folders, entries, warnings); !problem.empty())
      state.SkipWithError(problem.c_str());
    for (const tools::PackedMapEntry& entry : entries) bytes = std::max(bytes, entry.entry.size());
    benchmark::DoNotOptimize(entries);
  }
  state.counters["cells"] = static_cast<double>(side) * side;
  state.counters["map entry bytes"] = static_cast<double>(bytes);
  fs::remove_all(folder);
}
// side, chunk side, trees (chunks of 2 cells only for the smallest map: the
// larger ones need more than the 65535 grids a map can hold)
BENCHMARK(map_pack)
    ->ArgsProduct({{256, 512, 1024}, {8, 32}, {0, 1}})
    ->Args({256, 2, 0})
    ->Args({256, 2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
