// A pile of 2,000 circles (radius 4, 40 columns by 50 rows) in an open box,
// in the real executable and, side by side, in the peer engine
// (/usr/bin/love, with the same gravity per step, one step a frame and no
// body allowed to sleep, as the engine's space never sleeps), under the
// display of the environment. Neither game defines a contact handler or
// draws anything: the frames are the physics step, the empty frame and its
// present. Each game prints a line every 60 updated frames; the rate is
// taken over 300 frames after 300 of settling, in steps a second (the
// engine at setFramerate(1000) steps once per frame, drawn or not, as the
// peer steps once per drawn frame), with the engine's drawn frames a
// second beside it. Alternating runs, QH_BENCH_RUNS of each (default 5),
// their medians and the load at the end:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/physics_pile_game_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/game_runs_for_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace qh::bench;

constexpr const char* kMarker = "pile frames";
constexpr int kFramesPerMarker = 60;

// y grows upward: the ground at 0, the walls at x = 94 and 511.
constexpr const char* kEngineScript = R"(Self.depth = 0

function Self:Activated()
  setFramerate(1000)
  local box = makeBody({type = BODY_STATIC})
  box:AddShapes({{SHAPE_EDGE, 94, 0, 511, 0}, {SHAPE_EDGE, 94, 0, 94, 600},
                 {SHAPE_EDGE, 511, 0, 511, 600}})
  attach(self, box)
  for row = 0, 49 do
    for column = 0, 39 do
      local b = makeBody({x = 100 + column * 10 + (row % 2) * 5, y = 4 + row * 9})
      b:AddShapes({SHAPE_CIRCLE, 4})
      attach(self, b)
    end
  end
end

local updated, drawn = 0, 0
function Self:Update()
  updated = updated + 1
  if updated % 60 == 0 then print("pile frames " .. updated .. " drawn " .. drawn) end
end

function Self:Draw() drawn = drawn + 1 end
)";

// y grows downward: the same box mirrored; 600 pixels a second squared at
// 1/60 s a step is the engine's 1/6 pixel a frame squared.
constexpr const char* kPeerScript = R"(local world, updated = nil, 0
function love.load()
  love.physics.setMeter(1)
  world = love.physics.newWorld(0, 600, false)
  local box = love.physics.newBody(world, 0, 0, "static")
  for _, edge in ipairs({{94, 600, 511, 600}, {94, 600, 94, 0}, {511, 600, 511, 0}}) do
    love.physics.newFixture(box, love.physics.newEdgeShape(unpack(edge)))
  end
  for row = 0, 49 do
    for column = 0, 39 do
      local b = love.physics.newBody(world, 100 + column * 10 + (row % 2) * 5, 596 - row * 9,
                                     "dynamic")
      b:setSleepingAllowed(false)
      love.physics.newFixture(b, love.physics.newCircleShape(4), 1)
    end
  end
end
function love.update()
  world:update(1 / 60)
  updated = updated + 1
  if updated % 60 == 0 then io.write("pile frames " .. updated .. "\n") io.flush() end
end
function love.draw() end
)";

// The drawn frames a marker line "N drawn D" tells.
double drawnCount(const std::string& line) {
  const std::size_t at = line.find("drawn ");
  return at == std::string::npos ? 0 : std::strtod(line.c_str() + at + 6, nullptr);
}

void physics_pile_vs_peer(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("qh-pile-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path project = root / "project";
  const GameCommand engine = engineGameFolder(root / "game", "pile");
  writeFile(project / "scripts" / "main.lua", kEngineScript);
  writeFile(project / "project.json", projectJson("pile", true, false));
  if (!packGame(project, engine.folder)) {
    state.SkipWithError("the packer failed");
    return;
  }
  const bool peer = hasPeer();
  const GameCommand peerGame =
      peer ? peerGameFolder(root / "peer", kPeerConf, kPeerScript) : GameCommand{};
  std::vector<double> engineSteps, engineDrawn, peerSteps, enginePresent, peerPresent;
  // The share of the presenting thread's time in the X server's calls.
  const auto presentShare = [](const GameRun& run) {
    return run.presentPerMarker < 0 ? -1 : run.presentPerMarker * run.markersPerSecond / 1e9;
  };
  for (auto _ : state) {
    for (int run = 0; run < sideBySideRuns(); ++run) {
      // Frames 300 to 600 (the 5th to the 10th marker).
      const GameRun steps = runGame(engine, kMarker, 5, 10);
      engineSteps.push_back(steps.markersPerSecond * kFramesPerMarker);
      engineDrawn.push_back(steps.markersPerSecond / 5 *
                            (drawnCount(steps.lastLine) - drawnCount(steps.firstLine)));
      enginePresent.push_back(presentShare(steps));
      if (peer) {
        const GameRun peerRun = runGame(peerGame, kMarker, 5, 10);
        peerSteps.push_back(peerRun.markersPerSecond * kFramesPerMarker);
        peerPresent.push_back(presentShare(peerRun));
      }
    }
  }
  const double engineRate = median(engineSteps);
  if (engineRate == 0) state.SkipWithError("the game did not run (is there a display?)");
  state.counters["steps_per_s_engine"] = engineRate;
  state.counters["drawn_fps_engine"] = median(engineDrawn);
  state.counters["present_share_engine"] = median(enginePresent);
  if (peer) {
    const double peerRate = median(peerSteps);
    state.counters["steps_per_s_peer"] = peerRate;
    state.counters["engine_over_peer"] = peerRate > 0 ? engineRate / peerRate : 0;
    state.counters["present_share_peer"] = median(peerPresent);
  }
  state.counters["runs_each"] = static_cast<double>(engineSteps.size());
  state.counters["load_1min"] = machineLoad();
  if (!std::getenv("QH_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(physics_pile_vs_peer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
