// An idle game in the real executable under the display of the environment:
// the default 60 frames a second, a locked game size of 800 x 600, nothing
// drawn. The game thread's ("qh-game") CPU time a frame, from the
// scheduler's own count, over 600 frames after 120 of warm-up, and the frame
// rate; QH_BENCH_RUNS runs (default 5), their medians and the load at the
// end:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/idle_game_bench
// The CPU time includes the frame's drawing and present: under Xvfb the
// present copies the frame to the X server with xcb_put_image on the
// calling thread (Mesa's software driver shares memory with the server only
// through DRI3), a cost of this machine's display, not of the target. The
// pacing alone (no renderer) is frame_pacing_bench's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/game_runs_for_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace qh::bench;

constexpr int kFramesPerMarker = 60;

constexpr const char* kIdleScript = R"(Self.depth = 0
local updated = 0
function Self:Update()
  updated = updated + 1
  if updated % 60 == 0 then print("idle frames " .. updated) end
end
)";

void idle_game_thread_cpu(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("qh-idle-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path project = root / "project";
  const GameCommand game = engineGameFolder(root / "game", "idle");
  writeFile(project / "scripts" / "main.lua", kIdleScript);
  writeFile(project / "project.json", projectJson("idle", true, false));
  if (!packGame(project, game.folder)) {
    state.SkipWithError("the packer failed");
    return;
  }
  std::vector<double> cpu, rate, presentCpu, present;
  for (auto _ : state) {
    for (int run = 0; run < sideBySideRuns(); ++run) {
      const GameRun idle = runGame(game, "idle frames", 2, 12, "qh-game");
      cpu.push_back(idle.threadCpuPerMarker / kFramesPerMarker / 1e6);
      rate.push_back(idle.markersPerSecond * kFramesPerMarker);
      presentCpu.push_back(idle.presentCpuPerMarker / kFramesPerMarker / 1e6);
      present.push_back(idle.presentPerMarker / kFramesPerMarker / 1e6);
    }
  }
  if (median(rate) == 0) state.SkipWithError("the game did not run (is there a display?)");
  state.counters["game_thread_cpu_ms_per_frame"] = median(cpu);
  state.counters["game_thread_cpu_ms_max"] = *std::max_element(cpu.begin(), cpu.end());
  // Of which in the X server's calls (the present under Xvfb): on the CPU,
  // and waiting in all.
  state.counters["present_cpu_ms_per_frame"] = median(presentCpu);
  state.counters["present_wall_ms_per_frame"] = median(present);
  state.counters["fps"] = median(rate);
  state.counters["runs"] = static_cast<double>(cpu.size());
  state.counters["load_1min"] = machineLoad();
  if (!std::getenv("QH_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(idle_game_thread_cpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
