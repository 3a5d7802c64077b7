// How soon SIGINT ends the running sample game, sent at points spread over
// its frames (the signal may land while the main thread sleeps, between
// its pump and its sleep, or on another thread): from the signal to the
// process's exit, for 20 runs, and how many of them ended within 1 s, in
// order (exit status 0, "Quillhaven has completed." last). Run it under
// xvfb-run. QH_BENCH_APP names another folder holding the executable and
// archives (an older build, for a before-and-after comparison).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/running_game_for_bench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh::bench::RunningGame;

fs::path appFolder() {
  const char* other = std::getenv("QH_BENCH_APP");
  return other && *other ? fs::path(other) : qh::bench::kApp;
}

void sigint_end(benchmark::State& state) {
  constexpr int kRuns = 20;
  constexpr double kFrameMs = 1000.0 / 60.0;
  const fs::path home = fs::temp_directory_path() / ("qh-stop-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "data");
  std::vector<double> ends;
  int withinOneSecond = 0, orderly = 0, hangs = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      RunningGame game(home, appFolder());
      if (!game.waitFor(qh::bench::kFirstFrame)) {
        state.SkipWithError("the game did not draw (is there a display?)");
        break;
      }
      // Past the start's own traffic, then a step further into the frame
      // each run.
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
          200.0 + kFrameMs * run / kRuns + (run % 3) * 0.37));
      const Clock::time_point sent = Clock::now();
      kill(game.pid, SIGINT);
      if (!game.waitForExit(std::chrono::seconds(30))) {
        ++hangs;  // the destructor interrupts it once more and waits
        continue;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      ends.push_back(ms);
      if (ms < 1000.0) ++withinOneSecond;
      const std::string ending = "Quillhaven has completed.\n";
      if (WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0 &&
          game.text.size() >= ending.size() &&
          game.text.compare(game.text.size() - ending.size(), ending.size(), ending) == 0)
        ++orderly;
    }
  }
  fs::remove_all(home);
  std::sort(ends.begin(), ends.end());
  if (!ends.empty()) {
    state.counters["p50 ms"] = ends[ends.size() / 2];
    state.counters["max ms"] = ends.back();
  }
  state.counters["runs"] = kRuns;
  state.counters["ended within 1 s"] = withinOneSecond;
  state.counters["orderly ends"] = orderly;
  state.counters["hangs (30 s)"] = hangs;
}
BENCHMARK(sigint_end)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
