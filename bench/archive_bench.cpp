// Mounting, opening and reading archive entries, and decoding LZ4 blocks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/file_streams.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/lz4_block_writer.h"

namespace {

namespace fs = std::filesystem;

// A folder for the benchmark files, removed at exit.
struct BenchFolder {
  // The process id in the name keeps two runs at the same time out of each other's folder.
  fs::path path = fs::temp_directory_path() / ("qh-archive-bench-" + std::to_string(getpid()));
  BenchFolder() { fs::create_directories(path); }
  ~BenchFolder() { fs::remove_all(path); }
};
const fs::path& benchFolder() {
  // Created on the first call, so a run limited to the LZ4 benchmark makes no folder.
  static BenchFolder folder;
  return folder.path;
}

// Xorshift bytes from a fixed nonzero seed: each call starts the same sequence, and the state
// never becomes zero, where it would stay.
std::vector<std::uint8_t> filler(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) b = static_cast<std::uint8_t>(x ^= x << 13, x ^= x >> 17, x ^= x << 5);
  return bytes;
}

constexpr int kManyEntries = 60000;

// Written once, on the first call; callers ask for the path ahead of their timed loop, so building
// the archive is not measured.
const std::string& manyEntriesArchive() {
  static const std::string path = [] {
    const std::string file = (benchFolder() / "many.qha").string();
    const auto bytes = filler(32);
    std::vector<qh::tools::PackEntry> entries;
    // Entry numbers are the multiples of 7919 up to 475140000. BM_OpenFile relies on this for its
    // hits and misses.
    for (std::uint64_t n = 1; n <= kManyEntries; ++n) entries.push_back({n * 7919, bytes});
    qh::tools::writeArchive(file, entries);
    return file;
  }();
  return path;
}

void BM_MountArchive(benchmark::State& state) {
  const std::string& path = manyEntriesArchive();
  for (auto _ : state) {
    // Dropping the previous pass's mount counts in the measured time; without it the mounts would
    // pile up.
    qh::clearSources();
    if (!qh::mountSource(path)) state.SkipWithError("mount failed");
  }
  qh::clearSources();
}
BENCHMARK(BM_MountArchive)->Unit(benchmark::kMillisecond);

// Arg 0: hits, 1: misses (a number no entry has).
void BM_OpenFile(benchmark::State& state) {
  // Threads and repeated runs share one mount. The flag stays set, so nothing mounts the archive
  // again once another benchmark has cleared the sources: keep this one registered ahead of those.
  static std::once_flag mounted;
  std::call_once(mounted, [] { qh::mountSource(manyEntriesArchive()); });
  const bool misses = state.range(0) == 1;
  std::vector<std::string> names;
  // Steps 37 entries at a time: n = 1 gives 293003, the 37th entry, and 293004 as its miss, which
  // is no multiple of 7919.
  for (std::uint64_t n = 1; n <= 1000; ++n)
    names.push_back(std::to_string(n * 7919 * 37 % (kManyEntries * 7919ull) + (misses ? 1 : 0)));
  // Each thread starts at a different name, so they don't all begin on the same entry.
  std::size_t i = state.thread_index();
  for (auto _ : state) {
    qh::StreamPtr stream = qh::openFile(names[i++ % names.size()]);
    benchmark::DoNotOptimize(stream.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenFile)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// A whole multiple of kChunk, so readWhole's 1024 reads end exactly at the entry's end.
constexpr std::size_t kBigEntry = 64 << 20;
constexpr std::size_t kChunk = 64 << 10;

// The same bytes in an archive and as a plain file, so the two read benchmarks differ only in the
// path taken.
struct BigEntryFiles {
  std::string archive = (benchFolder() / "big.qha").string();
  std::string plain = (benchFolder() / "big.bin").string();
  BigEntryFiles() {
    const auto bytes = filler(kBigEntry);
    qh::tools::writeArchive(archive, {{5, bytes}});
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};
const BigEntryFiles& bigEntryFiles() {
  static BigEntryFiles files;
  return files;
}

// Opens a new stream for each pass to start at byte 0, so the time includes the open.
void readWhole(benchmark::State& state, const std::function<qh::StreamPtr()>& open) {
  std::vector<std::uint8_t> chunk(kChunk);
  for (auto _ : state) {
    qh::StreamPtr stream = open();
    for (std::size_t done = 0; done < kBigEntry; done += kChunk) stream->read(chunk.data(), kChunk);
    benchmark::DoNotOptimize(chunk.data());
  }
  state.SetBytesProcessed(state.iterations() * kBigEntry);
}

void BM_ArchiveRead(benchmark::State& state) {
  const BigEntryFiles& files = bigEntryFiles();
  qh::clearSources();
  qh::mountSource(files.archive);
  readWhole(state, [] { return qh::openFile("5"); });
  qh::clearSources();
}
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const BigEntryFiles& files = bigEntryFiles();
  readWhole(state, [&] { return qh::openFileReader(files.plain, "big.bin"); });
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_Lz4Block(benchmark::State& state) {
  // Text-like data: runs and repeats, as scripts and maps compress.
  std::vector<std::uint8_t> data(8 << 20);
  // The 20-character line repeats, shifted by 0, 1 or 2 per 4096-byte stretch: byte 4096 is 'd' +
  // 1 = 'e'.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>("function update(dt)\n"[i % 20] + (i / 4096) % 3);
  const auto block = qh::tools::encodeLz4Block(data, qh::kScriptBlockFormat);
  for (auto _ : state) {
    qh::BitReader reader;
    reader.setStream(qh::openBuffer(block.data(), static_cast<std::int64_t>(block.size()), false));
    qh::Lz4Block decoded = reader.readLz4Block(qh::kScriptBlockFormat);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.bytes.get());
  }
  // Throughput counts decoded bytes, not the smaller block.
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Lz4Block)->Unit(benchmark::kMillisecond);

}  // namespace
