// Loading a 512 x 512-tile map of 4 layers (1024 chunks) and 10,000 objects
// from a mounted folder: opening, LZ4, the checks and the one allocation.
//   build/bench/map_load_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench/map_bench_maps.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_kind.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_services.h"

namespace qh {
namespace {

void map_load(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qh_map_load_bench";
  std::filesystem::create_directories(folder);
  std::string problem;
  const std::vector<std::uint8_t> entry =
      tools::writeMapEntry(bench::largeMap(512, 4, 10000), problem);
  const std::string entryName = mapEntryNameFor("large");
  std::ofstream(folder / hashEntryName(entryName), std::ios::binary)
      .write(reinterpret_cast<const char*>(entry.data()),
             static_cast<std::streamsize>(entry.size()));
  if (!problem.empty() || !mountSource(folder.string())) {
    state.SkipWithError("no map");
    return;
  }
  // Tilesets and chunk pictures load as nothing: only the map is measured.
  registerResourceKind("Tileset", defaultEntryName, defaultKindLoad, defaultKindRelease);
  registerResourceKind("Image", defaultEntryName, defaultKindLoad, defaultKindRelease);
  startResourceServices(2);
  Resource* map = getResource("Map", "large");
  for (auto _ : state) {
    void* payload = loadMap(hashEntryName(entryName), map);
    if (!payload) state.SkipWithError("the map did not load");
    benchmark::DoNotOptimize(payload);
    releaseMap(payload);
  }
  state.counters["entry bytes"] = static_cast<double>(entry.size());
  shutdownResourceServices();
  clearSources();
  std::filesystem::remove_all(folder);
}
BENCHMARK(map_load)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
