// Loading throughput: 10,000 small entries of a packed archive, from their
// first references until the readiness test holds, with 1 and 8 loaders.
//   build/bench/resource_load_bench
#include <benchmark/benchmark.h>

#include <SDL3/SDL_timer.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "tools/archive/archive_writer.h"

namespace {

constexpr int kEntries = 10'000;
constexpr std::size_t kEntrySize = 1024;

std::string entryLogicalName(int i) { return "bench/entry" + std::to_string(i); }

void* loadBytes(const std::string& entryName, qh::Resource*) {
  qh::StreamPtr stream = qh::openFile(entryName);
  if (qh::isNullStream(*stream)) return nullptr;
  auto* bytes = new std::vector<std::uint8_t>(static_cast<std::size_t>(stream->size()));
  stream->read(bytes->data(), bytes->size());
  return bytes;
}

void releaseBytes(void* payload) { delete static_cast<std::vector<std::uint8_t>*>(payload); }

std::string identityEntryName(std::string_view baseName, const qh::Resource*) {
  return std::string(baseName);
}

// Packs and mounts the archive once per process.
void mountBenchArchive() {
  static bool mounted = [] {
    std::vector<std::vector<std::uint8_t>> contents(kEntries);
    std::vector<qh::tools::PackEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      contents[i].assign(kEntrySize, static_cast<std::uint8_t>(i));
      entries.push_back({*qh::entryNumberOf(qh::hashEntryName(entryLogicalName(i))), contents[i]});
    }
    const auto path = std::filesystem::temp_directory_path() / "qh_resource_load_bench.qha";
    if (!qh::tools::writeArchive(path.string(), entries).empty()) return false;
    return qh::mountSource(path.string());
  }();
  if (!mounted) std::abort();
}

void bench_resource_load(benchmark::State& state) {
  mountBenchArchive();
  for (auto _ : state) {
    state.PauseTiming();
    qh::registerResourceKind("Bytes", identityEntryName, loadBytes, releaseBytes);
    std::vector<qh::Resource*> resources;
    for (int i = 0; i < kEntries; ++i)
      resources.push_back(qh::getResource("Bytes", entryLogicalName(i)));
    qh::startResourceServices(static_cast<unsigned>(state.range(0)));
    state.ResumeTiming();

    for (qh::Resource* resource : resources) qh::acquireResourceReference(resource);
    while (!qh::areResourcesReady()) SDL_DelayPrecise(50'000);

    state.PauseTiming();
    qh::shutdownResourceServices();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(bench_resource_load)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
