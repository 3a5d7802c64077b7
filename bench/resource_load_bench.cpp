// Loading throughput, from the first references until the readiness test
// holds: 10,000 small entries of a packed archive with 1 and 8 loaders (the
// queue's cost), and 2,000 LZ4-compressed entries of 64 KiB decoded by the
// kind, as image entries are, with 1, 2, 4 and 8 loaders (the loading's).
//   build/bench/resource_load_bench
#include <benchmark/benchmark.h>

#include <SDL3/SDL_timer.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/lz4_block_writer.h"

namespace {

constexpr int kEntries = 10'000;
constexpr std::size_t kEntrySize = 1024;

// The same string is hashed into the archive's entry number when packing and passed to getResource
// when loading. Both sides have to take it from here, or the loader would open a name the archive
// does not hold.
std::string entryLogicalName(int i) { return "bench/entry" + std::to_string(i); }

// Reads the whole entry into a vector on the heap and hands it over as an untyped payload, which
// the release function registered beside it gets back. A missing entry gives null instead of an
// empty vector.
void* loadBytes(const std::string& entryName, qh::Resource*) {
  qh::StreamPtr stream = qh::openFile(entryName);
  if (qh::isNullStream(*stream)) return nullptr;
  auto* bytes = new std::vector<std::uint8_t>(static_cast<std::size_t>(stream->size()));
  stream->read(bytes->data(), bytes->size());
  return bytes;
}

// The cast has to name the very type loadBytes allocated, since a void pointer carries no
// destructor.
void releaseBytes(void* payload) { delete static_cast<std::vector<std::uint8_t>*>(payload); }

// Adds no prefix or suffix, so the entry opened has exactly the name that was hashed into the
// archive.
std::string identityEntryName(std::string_view baseName, const qh::Resource*) {
  return std::string(baseName);
}

// Packs and mounts the archive once per process.
void mountBenchArchive() {
  // The library may call a benchmark function several times while it settles on an iteration
  // count. The static keeps the first outcome, so later calls neither write nor mount the archive
  // again.
  static bool mounted = [] {
    // Sized once and kept until writeArchive has returned, so the bytes stay in place whether or
    // not an entry only points at them.
    std::vector<std::vector<std::uint8_t>> contents(kEntries);
    std::vector<qh::tools::PackEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      // Every byte of an entry is its index cut to eight bits: entry 300 is filled with 44.
      contents[i].assign(kEntrySize, static_cast<std::uint8_t>(i));
      entries.push_back({*qh::entryNumberOf(qh::hashEntryName(entryLogicalName(i))), contents[i]});
    }
    const auto path = std::filesystem::temp_directory_path() / "qh_resource_load_bench.qha";
    // An empty string means the archive was written; anything else counts as failure and ends the
    // process below.
    if (!qh::tools::writeArchive(path.string(), entries).empty()) return false;
    return qh::mountSource(path.string());
  }();
  if (!mounted) std::abort();
}

// Each iteration: the kind registered and its Resources made (untimed), then
// every Resource referenced until all are ready, on `state.range(0)` loaders.
void loadEvery(benchmark::State& state, const char* kind, qh::ResourceLoadFn load,
               qh::ResourceReleaseFn release, int count, std::string (*nameOf)(int)) {
  for (auto _ : state) {
    state.PauseTiming();
    qh::registerResourceKind(kind, identityEntryName, load, release);
    std::vector<qh::Resource*> resources;
    // The names are resolved before the clock runs, so the cost of getResource stays out of the
    // loading figure.
    for (int i = 0; i < count; ++i) resources.push_back(qh::getResource(kind, nameOf(i)));
    qh::startResourceServices(static_cast<unsigned>(state.range(0)));
    state.ResumeTiming();

    // These references are what start the loading. The wait after them polls every 50,000 ns, so a
    // result can overshoot the true end by about one 50 microsecond sleep.
    for (qh::Resource* resource : resources) qh::acquireResourceReference(resource);
    while (!qh::areResourcesReady()) SDL_DelayPrecise(50'000);

    state.PauseTiming();
    // Stopping the services is untimed, and the next iteration registers the kind and starts its
    // loaders anew. The timer has to run again before the iteration ends, because the library
    // stops it itself after the last one.
    qh::shutdownResourceServices();
    state.ResumeTiming();
  }
}

void bench_resource_load(benchmark::State& state) {
  mountBenchArchive();
  loadEvery(state, "Bytes", loadBytes, releaseBytes, kEntries, entryLogicalName);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
// The work happens on loader threads, so wall time is measured: the calling thread's CPU time
// would miss nearly all of it.
BENCHMARK(bench_resource_load)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kHeavyEntries = 2'000;
// One iteration decodes 2,000 x 65,536 = 131,072,000 bytes, which is 125 MiB.
constexpr std::size_t kHeavySize = 64 * 1024;

std::string heavyLogicalName(int i) { return "bench/heavy" + std::to_string(i); }

// Half fresh bytes, half copies of earlier ones: about 2:1 under LZ4.
std::vector<std::uint8_t> heavyContent(int entry) {
  std::vector<std::uint8_t> bytes(kHeavySize);
  // The multiplier is odd, so each entry gets its own seed, and the + 1 keeps entry 0 from
  // starting at zero.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(entry + 1);
  for (std::size_t at = 0; at < bytes.size(); at += 32) {
    for (std::size_t i = 0; i < 16; ++i) {
      state = state * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      bytes[at + i] = static_cast<std::uint8_t>(state >> 24);
    }
    // The copy starts 0 to 496 bytes back in steps of 16, which the test for 512 keeps inside the
    // buffer. With at = 1024 and state % 32 = 3, from is 976, and bytes 976 to 991 are repeated at
    // 1040. Below 512 the block repeats its own first half.
    const std::size_t from = at >= 512 ? at - 16 * (state % 32) : at;
    for (std::size_t i = 16; i < 32; ++i) bytes[at + i] = bytes[from + i - 16];
  }
  return bytes;
}

// Decompresses inside the load function, so that cost falls on the loaders and can spread over
// them. Null stands for both a missing entry and a block that does not decode.
void* loadDecoded(const std::string& entryName, qh::Resource*) {
  qh::BitReader reader;
  reader.setStream(qh::openFile(entryName));
  if (qh::isNullStream(reader.stream())) return nullptr;
  qh::Lz4Block block = reader.readLz4Block(qh::kScriptBlockFormat);
  if (!block) return nullptr;
  return new qh::Lz4Block(std::move(block));
}

void releaseDecoded(void* payload) { delete static_cast<qh::Lz4Block*>(payload); }

void mountHeavyArchive() {
  static bool mounted = [] {
    std::vector<std::vector<std::uint8_t>> contents(kHeavyEntries);
    std::vector<qh::tools::PackEntry> entries;
    for (int i = 0; i < kHeavyEntries; ++i) {
      // The format has to be the one loadDecoded reads with.
      contents[i] = qh::tools::encodeLz4Block(heavyContent(i), qh::kScriptBlockFormat);
      entries.push_back({*qh::entryNumberOf(qh::hashEntryName(heavyLogicalName(i))), contents[i]});
    }
    const auto path = std::filesystem::temp_directory_path() / "qh_resource_heavy_bench.qha";
    if (!qh::tools::writeArchive(path.string(), entries).empty()) return false;
    return qh::mountSource(path.string());
  }();
  if (!mounted) std::abort();
}

void bench_resource_load_heavy(benchmark::State& state) {
  mountHeavyArchive();
  loadEvery(state, "Decoded", loadDecoded, releaseDecoded, kHeavyEntries, heavyLogicalName);
  // Counts decoded bytes, not the roughly half as many held in the archive.
  state.SetBytesProcessed(state.iterations() * kHeavyEntries *
                          static_cast<std::int64_t>(kHeavySize));
}
BENCHMARK(bench_resource_load_heavy)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
