// How close to their schedule the real frame loop starts its frames: 60 fps,
// empty hooks, 600 frames, with the main thread pumping the window's events;
// how far each frame interval strays from 16.667 ms; and the game thread's
// CPU time a frame, which with empty hooks is the pacing's own (the wait and
// its spin). The loop runs once per process: run the program several times
// for a spread. Run under a display, beside the load it prints:
//   xvfb-run -a build/bench/frame_pacing_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"

namespace {

constexpr std::uint64_t kFrames = 600;

std::vector<std::int64_t> lateness;
std::vector<std::int64_t> starts;
std::int64_t firstTarget = 0;
std::int64_t lastStart = 0;
double firstCpu = 0, lastCpu = 0;

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void recordFrameStart(std::uint64_t targetTime, std::uint64_t frame) {
  const std::int64_t start = qh::gameFrameClock().lastTick();
  if (frame == 0) {
    firstTarget = static_cast<std::int64_t>(targetTime);
    firstCpu = threadCpuSeconds();
  }
  if (frame == kFrames) lastCpu = threadCpuSeconds();
  if (frame < kFrames) lateness.push_back(start - static_cast<std::int64_t>(targetTime));
  if (frame <= kFrames) starts.push_back(start);
  lastStart = start;
}

// Frame 600 only begins, so that its start can be compared with the schedule.
void stopAtFrame600() {
  if (qh::gameFrameClock().frameCounter() == kFrames) qh::stopGame();
}

double percentile(std::vector<std::int64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[index]) / 1e6;
}

void FramePacing(benchmark::State& state) {
  qh::WindowSettings settings;
  if (!qh::bringUpDisplay(settings)) {
    state.SkipWithError("no display");
    return;
  }
  qh::addUpdateHook({stopAtFrame600, 0});
  qh::setFrameInputPass(recordFrameStart);
  lateness.reserve(kFrames);
  starts.reserve(kFrames + 1);
  for (auto _ : state) {
    std::thread gameThread([] { qh::runFrameLoop(); });
    qh::runMainLoop();
    gameThread.join();
  }
  const std::int64_t period = qh::gameFrameClock().framePeriod();
  state.counters["late_p50_ms"] = percentile(lateness, 0.50);
  state.counters["late_p99_ms"] = percentile(lateness, 0.99);
  state.counters["late_max_ms"] = percentile(lateness, 1.0);
  std::vector<std::int64_t> strays;
  for (std::size_t i = 1; i < starts.size(); ++i)
    strays.push_back(std::abs(starts[i] - starts[i - 1] - period));
  if (!strays.empty()) {
    state.counters["interval_stray_p50_ms"] = percentile(strays, 0.50);
    state.counters["interval_stray_p99_ms"] = percentile(strays, 0.99);
  }
  state.counters["game_thread_cpu_ms_per_frame"] =
      (lastCpu - firstCpu) * 1e3 / static_cast<double>(kFrames);
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  state.counters["load_1min"] = load;
  state.counters["frame600_vs_schedule_ms"] =
      static_cast<double>(lastStart - (firstTarget + static_cast<std::int64_t>(kFrames) * period)) /
      1e6;
  qh::shutDownDisplay();
}
// The loop runs once per process: its hooks are sorted and its flag cleared.
BENCHMARK(FramePacing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
