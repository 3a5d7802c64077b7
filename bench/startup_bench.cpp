// The real executable with the sample game, under the display of the
// environment (run it under xvfb-run): time from process start to the first
// presented frame, cold and with the pipeline-cache file of an earlier run;
// how soon the game ends: from start to exit of a game that quits from its
// first drawn frame, and from the window's close to exit of the running
// sample (medians of five runs); and the CPU time an idle game spends per
// frame, by thread.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench/running_game_for_bench.h"
#include "tests/support/message_box_dismisser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh::bench::kFirstFrame;
using qh::bench::RunningGame;

void firstFrame(benchmark::State& state, bool keepCache) {
  const fs::path home =
      fs::temp_directory_path() / ("qh-startup-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  if (keepCache) RunningGame(home).waitFor(kFirstFrame);  // leaves the cache file behind
  for (auto _ : state) {
    if (!keepCache) fs::remove_all(home);
    fs::create_directories(home / "data");
    const auto start = Clock::now();
    RunningGame game(home);
    if (!game.waitFor(kFirstFrame)) {
      state.SkipWithError("the sample did not draw (is there a display?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  fs::remove_all(home);
}

void startup_first_frame_cold(benchmark::State& state) { firstFrame(state, false); }
void startup_first_frame_cached(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(startup_first_frame_cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(startup_first_frame_cached)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A copy of the sample whose main script draws its picture once and ends
// the game from that first Draw.
fs::path quittingGame(const fs::path& folder) {
  return qh::bench::patchedGame(folder,
                                "Self.depth = 0\n"
                                "function Self:Activated()\n"
                                "  self.texture = openResource(\"Material\", \"*Texture2D\")\n"
                                "  self.hero = openResource(\"Image\", \"hero\")\n"
                                "end\n"
                                "function Self:Draw()\n"
                                "  setMaterial(self.texture)\n"
                                "  drawImageAt(self.hero, 0, 0)\n"
                                "  endGame()\n"
                                "end\n");
}

void quit_from_first_frame(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("qh-quit-bench-" + std::to_string(getpid()));
  const fs::path folder = quittingGame(home / "game");
  fs::create_directories(home / "data");
  for (auto _ : state) {
    const auto start = Clock::now();
    RunningGame game(home, folder);
    game.waitFor("Quillhaven has begun.");
    const auto begun = Clock::now();
    game.waitForExit();
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The end alone, from the game thread's start: one frame, then shutdown.
    state.counters["begun to exit ms"] =
        std::chrono::duration<double, std::milli>(end - begun).count();
    if (game.text.find("Quillhaven has completed.") == std::string::npos) {
      state.SkipWithError("the game did not end in order (is there a display?)");
      break;
    }
  }
  fs::remove_all(home);
}
BENCHMARK(quit_from_first_frame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void exit_after_window_close(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("qh-close-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "data");
  for (auto _ : state) {
    RunningGame game(home);
    if (!game.waitFor(kFirstFrame)) {
      state.SkipWithError("the sample did not draw (is there a display?)");
      break;
    }
    // Closed as a window manager does for the player's close button; the
    // time runs from the moment the close was sent.
    qh::test::MessageBoxDismisser closer("Quillhaven Engine 5.2 by Tolvane");
    while (closer.watching() && closer.dismissed() == 0) std::this_thread::yield();
    const auto start = Clock::now();
    if (!closer.watching()) {
      state.SkipWithError("the display cannot be watched");
      break;
    }
    game.waitForExit();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  fs::remove_all(home);
}
BENCHMARK(exit_after_window_close)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// utime + stime in clock ticks of each thread, by thread name (the main
// thread as "main").
std::map<std::string, double> threadTicks(pid_t pid) {
  std::map<std::string, double> ticks;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream file(task.path() / "stat");
    std::string line;
    std::getline(file, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    if (task.path().filename() == std::to_string(pid)) name = "main";
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) {
        stime = std::stod(field);
        break;
      }
    }
    ticks[name] += utime + stime;
  }
  return ticks;
}

// CPU milliseconds per frame at 60 frames a second over 10 s, idle game.
void idle_cpu(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("qh-idle-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "data");
  const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    RunningGame game(home);
    if (!game.waitFor(kFirstFrame)) {
      state.SkipWithError("the sample did not draw (is there a display?)");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = threadTicks(game.pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto after = threadTicks(game.pid);
    double total = 0;
    for (const auto& [name, ticks] : after) {
      auto it = before.find(name);
      const double used = (ticks - (it == before.end() ? 0 : it->second)) * msPerTick / 600.0;
      total += used;
      state.counters["ms/frame " + name] += used;
    }
    state.counters["ms/frame total"] = total;
  }
  fs::remove_all(home);
}
BENCHMARK(idle_cpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
