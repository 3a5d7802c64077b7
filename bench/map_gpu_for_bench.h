/*
 * Writes map, tileset and picture entries to a temporary folder, mounts them and loads the map, so
 * that a benchmark starts with everything in place. The constructor does all of it and reports
 * through ready, which has to be checked before the map's payload is used. The destructor undoes
 * it in reverse, letting the loader and the GPU finish before services and files go. The folder
 * has one fixed name, so only one such world may exist at a time.
 */
#pragma once

// The GPU map benchmarks' world: the renderer, c2.qha with the program and
// Material kinds, and a folder of entries holding a map whose tile grid is
// `columns` x `rows` cells of the fixture's tileset (4 x 4-pixel tiles of a
// 13 x 13 picture), loaded on two loader threads.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/image/image_kind.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_kind.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "tools/archive/image_pack.h"
#include "tools/archive/map_entry_writer.h"

namespace qh::bench {

// Loaded resources are finished on the calling thread, so waiting without these calls would not
// get there. Gives up with false after 60 seconds; the short sleep leaves time to the loader
// threads.
inline bool settle() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    finishLoadedResources();
    if (areResourcesReady()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The file is named by the hash of the logical name, which is how a mounted folder is searched. A
// file left by an earlier run is overwritten.
inline void writeEntry(const std::filesystem::path& folder, const std::string& logical,
                       const std::vector<std::uint8_t>& bytes) {
  std::ofstream(folder / hashEntryName(logical), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class MapWorldForBench {
 public:
  MapWorldForBench(std::uint16_t columns, std::uint16_t rows)
      : folder_(std::filesystem::temp_directory_path() / "qh_map_gpu_bench") {
    std::filesystem::create_directories(folder_);
    tools::MapSource map;
    map.tileWidth = map.tileHeight = 4;
    map.ranges = {{4, "tiles"}};
    tools::MapGridSource grid{columns, rows, columns * 4u, rows * 4u, {}};
    // Tile numbers cycle through 1 to 4 and every third cell also gets the top bit: the first four
    // are 1 with it, 2, 3, and 4 with it. Within 12 cells each tile appears both with and without
    // the bit.
    for (std::uint32_t i = 0; i < std::uint32_t{columns} * rows; ++i)
      grid.cells.push_back((i % 4 + 1) | (i % 3 == 0 ? 0x80000000u : 0));
    map.grids = {grid};
    std::string problem;
    writeEntry(folder_, mapEntryNameFor("bench"), tools::writeMapEntry(map, problem));
    tools::TilesetSource tileset;
    tileset.image = "sheet";
    tileset.tileWidth = tileset.tileHeight = 4;
    // Matches the picture's 13 pixels a side: margin 2, tile 4, spacing 1, tile 4, margin 2.
    tileset.columns = tileset.rows = 2;
    tileset.spacing = 1;
    tileset.margin = 2;
    writeEntry(folder_, tilesetEntryNameFor("tiles", Json::Value()),
               tools::writeTilesetEntry(tileset));
    tools::ConvertedImage sheet;
    problem += tools::convertImage(
        std::string(QH_SOURCE_DIR) + "/tests/fixtures/projects/maps/maps/sheet.png", Json::Value(),
        sheet);
    writeEntry(folder_, imageEntryNameFor("sheet", Json::Value()), sheet.entry);
    // Stops at the first failure, so nothing is mounted unless the renderer is up and the entries
    // were made without a problem.
    ready = renderer.up && problem.empty() && mountCoreArchive() && mountSource(folder_.string());
    if (!ready) return;
    registerPainterAndShaperKinds();
    registerMaterialKind();
    registerGpuScriptKind();
    registerBuiltinMaterials();
    registerImageKind();
    registerMapKinds();
    startResourceServices(2);
    mapResource = getResource("Map", "bench");
    // Keeps the map loaded for the life of this object; the destructor drops it.
    acquireResourceReference(mapResource);
    ready = settle() && mapResource->payload;
  }
  // mapResource is still null when set-up stopped early. Dropping the reference comes first so
  // that settle can carry out what follows from it, and the GPU is waited for before the services
  // stop.
  ~MapWorldForBench() {
    if (mapResource) dropResourceReference(mapResource);
    settle();
    waitForGraphics();
    shutdownResourceServices();
    clearSources();
    std::filesystem::remove_all(folder_);
  }

  // Built before the constructor's body, which tests it, and destroyed after the destructor's
  // body, so it outlives the map's GPU objects.
  RendererForBench renderer;
  bool ready = false;
  Resource* mapResource = nullptr;

 private:
  std::filesystem::path folder_;
};

}  // namespace qh::bench
