// The end of a game while a 120 MB save is written: the drain of the
// save-data jobs that the project's teardown runs on the main thread, from
// its start until the save has been written and joined. Beside the time,
// what the draining thread itself cost, as the system counts it for that
// thread: its CPU time (user and system), that time as a share of one core
// over the wait, and its wake-ups (voluntary context switches).
//   build/bench/save_end_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "savedata/data_jobs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTextBytes = 2000;
constexpr std::size_t kTexts = 60000;  // 120 MB of text in one string list

struct ThreadUse {
  double cpuSeconds = 0;
  long wakeUps = 0;
};

ThreadUse threadUse() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(use.ru_utime) + seconds(use.ru_stime), use.ru_nvcsw};
}

struct Fixture {
  Fixture() {
    folder = fs::temp_directory_path() / "qh_save_end_bench";
    fs::create_directories(folder);
    qh::setUserFolderPath(folder.string() + "/");
    schema.name = "game";
    schema.currentVersion = "v1";
    schema.versions["v1"].fields[static_cast<std::size_t>(qh::DataFieldType::String)].push_back(
        {"texts", true, {}});
  }
  ~Fixture() {
    qh::setUserFolderPath("");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::unique_ptr<qh::DataJob> saveJob() const {
    auto job = std::make_unique<qh::DataJob>();
    job->fileName = "big.qhs";
    job->schemaName = "game";
    job->schema = &schema;
    job->values = std::make_unique<qh::DataValues>();
    job->values->stringLists.emplace_back(kTexts, std::string(kTextBytes, 's'));
    return job;
  }

  fs::path folder;
  qh::DataSchema schema;
};

void drainDuringA120MbSave(benchmark::State& state) {
  Fixture fixture;
  double cpuSeconds = 0, waitSeconds = 0;
  long wakeUps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qh::queueDataJob(fixture.saveJob());
    // Started by a pass of the game's last frame, as an end right after a
    // save call finds it.
    qh::runDataJobPass(nullptr);
    state.ResumeTiming();
    const ThreadUse before = threadUse();
    const auto start = std::chrono::steady_clock::now();
    qh::drainSaveDataJobs();
    const auto end = std::chrono::steady_clock::now();
    const ThreadUse after = threadUse();
    cpuSeconds += after.cpuSeconds - before.cpuSeconds;
    wakeUps += after.wakeUps - before.wakeUps;
    waitSeconds += std::chrono::duration<double>(end - start).count();
  }
  if (!fs::exists(fixture.folder / "big.qhs")) state.SkipWithError("no save written");
  const double runs = static_cast<double>(state.iterations());
  state.counters["wait s"] = waitSeconds / runs;
  state.counters["drain CPU s"] = cpuSeconds / runs;
  state.counters["drain % of a core"] = waitSeconds > 0 ? 100 * cpuSeconds / waitSeconds : 0;
  state.counters["wake-ups"] = static_cast<double>(wakeUps) / runs;
}

BENCHMARK(drainDuringA120MbSave)
    ->Name("save_end_120mb/drain")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
