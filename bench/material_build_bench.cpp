// buildMaterial for each of the 27 built-ins and for a six-format Material,
// first without a "VkPipelineCache" file (the NOTE is logged), then with the
// file the first run saved, in milliseconds per Material. The programs load
// through the real kinds on loader threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "core/user_folder.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"

namespace {

using namespace qh;

const char* kSixFormats =
    R"({"formats":["Screen","RGBA","sRGBA","Float16RGBA","Float32RGBA","RGBA3D"]})";

// Builds every Material once per iteration, releasing each again.
void materialBuilds(benchmark::State& state) {
  // The first run starts from an empty user folder; the second reuses it.
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "qh_material_bench";
  if (state.range(0) == 0) std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  clearSources();
  ensureUserFolder(folder.string());
  mountSource(folder.string());
  {
    bench::RendererForBench renderer;
    if (!renderer.up || !bench::mountCoreArchive()) {
      state.SkipWithError("no renderer or no c2.qha");
      return;
    }
    bench::startMaterialServices();
    std::vector<Resource*> materials;
    for (const auto& [name, descriptor] : builtinMaterialList())
      materials.push_back(getResource("Material", descriptor));
    materials.push_back(getResource("Material", kSixFormats));
    // Only the programs are loaded beforehand (Shapers first: a Painter's
    // name needs its Shaper's interface), so that the loop is the first to
    // make any pipeline.
    auto settle = [] {
      while (!areResourcesReady()) {
        finishLoadedResources();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    std::vector<std::pair<Resource*, std::string>> programs;
    for (Resource* material : materials) {
      MaterialSettings settings;
      readMaterialDescriptor(material->parameters, settings);
      Resource* shaper = getResource("Shaper", settings.shaper);
      acquireResourceReference(shaper);
      programs.emplace_back(shaper, settings.painter);
    }
    settle();
    for (const auto& [shaper, painter] : programs) {
      ShaperInterface interface;
      {
        std::lock_guard lock(shaper->mutex);
        if (const auto* loaded = static_cast<const Shaper*>(shaper->payload))
          interface = loaded->interface;
      }
      acquireResourceReference(getResource("Painter", painterVariantName(painter, interface)));
    }
    settle();
    for (auto _ : state) {
      for (Resource* material : materials) {
        Material* built = buildMaterial(material);
        if (!built) {
          state.SkipWithError("a Material failed");
          break;
        }
        releaseMaterial(built);
      }
    }
    state.counters["ms_per_material"] =
        benchmark::Counter(static_cast<double>(state.iterations() * materials.size()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    shutdownResourceServices();
  }
  clearSources();
}
BENCHMARK(materialBuilds)
    ->ArgName("warmCache")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
