// A sprite game in the real executable under the display of the environment
// (run it under xvfb-run): N 16 x 16 sprites, one drawImageAt each, moving
// every drawn frame, in an 800 x 600 window. Frames per second of the engine
// with its draws merged into runs, of the engine with every draw alone (as
// before runs existed), both at a locked game size of 800 x 600, of the
// engine drawing merged straight into the window (no game-resolution canvas),
// and, when the system has it (/usr/bin/love), of the peer engine drawing the
// same scene with one draw call each, all in one run, and the engine's ratios
// to the peer. Each game prints a line every 30 drawn
// frames; the rate is taken over 120 frames after 60 frames of warm-up, and
// so are the page faults per frame (the process's minor faults, the counter
// getrusage reports as ru_minflt, read from /proc as the game runs).
// The engine's frame rate is raised to 1000 (setFramerate), as the peer runs
// without vsync, so that both draw as fast as they can: the sprites move where
// they are drawn, so that the engine's catch-up frames (updated, not drawn)
// cost next to nothing.
// sprite_game_vs_peer runs N = 1 and 1,000 side by side with the peer,
// alternating, and gives medians:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/sprite_game_bench
//   --benchmark_filter=vs_peer
// Under Xvfb every present of either engine copies the 800 x 600 frame to
// the X server with xcb_put_image over the socket (Mesa's software driver
// shares memory with the server only through DRI3): that cost belongs to
// this machine's display, not to the target, and weighs most where a frame
// holds little work (see the notes in bench/README.md).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bench/game_runs_for_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace qh::bench;

constexpr const char* kMarker = "sprite frames";
constexpr int kFramesPerMarker = 30;

constexpr const char* kEngineScript = R"(--@uses Image
Self.depth = 0

function Self:Activated()
  setFramerate(1000)
  self.texture = openResource("Material", "*Texture2D")
  self.hero = openResource("Image", "hero")
  self.x, self.y = {}, {}
  for i = 1, COUNT do
    self.x[i] = (i * 37) % 784
    self.y[i] = (i * 91) % 584
  end
end


-- Counted where frames are drawn: a frame loop that falls behind updates
-- without drawing.
local drawn = 0
function Self:Draw()
  drawn = drawn + 1
  if drawn % 30 == 0 then print("sprite frames " .. drawn) end
  setMaterial(self.texture)
  local x, y, hero = self.x, self.y, self.hero
  for i = 1, COUNT do x[i] = (x[i] + 1) % 784 end
  for i = 1, COUNT do drawImageAt(hero, x[i], y[i]) end
end
)";

constexpr const char* kPeerScript = R"(local x, y, hero, frame = {}, {}, nil, 0
function love.load()
  hero = love.graphics.newImage("hero.png")
  for i = 1, COUNT do
    x[i] = (i * 37) % 784
    y[i] = (i * 91) % 584
  end
end
function love.update()
  for i = 1, COUNT do x[i] = (x[i] + 1) % 784 end
end
function love.draw()
  frame = frame + 1
  if frame % 30 == 0 then io.write("sprite frames " .. frame .. "\n") io.flush() end
  for i = 1, COUNT do love.graphics.draw(hero, x[i], y[i]) end
end
)";

std::string withCount(const char* text, int count) {
  std::string script = text;
  for (std::size_t at; (at = script.find("COUNT")) != std::string::npos;)
    script.replace(at, 5, std::to_string(count));
  return script;
}

struct SpriteRun {
  double framesPerSecond = 0;  // 0 when it ended early
  double faultsPerFrame = 0;
  double cpuMsPerFrame = 0;       // all the process's threads
  double presentMsPerFrame = -1;  // the presenting thread's wall time in the X server's calls
  double waitMsPerFrame = -1;     // its sleep in the frame wait (the engine's)
};

// The frames a second between the 3rd and 7th marker line (120 frames after
// 60 of warm-up), and the faults a frame.
SpriteRun runSprites(const GameCommand& game) {
  const GameRun run = runGame(game, kMarker, 3, 7);
  return {run.markersPerSecond * kFramesPerMarker, run.faultsPerMarker / kFramesPerMarker,
          run.cpuPerMarker / kFramesPerMarker / 1e6,
          run.presentPerMarker < 0 ? -1 : run.presentPerMarker / kFramesPerMarker / 1e6,
          run.waitPerMarker < 0 ? -1 : run.waitPerMarker / kFramesPerMarker / 1e6};
}

// The engine's game (at a locked 800 x 600, drawn through the
// game-resolution canvas, or straight into the window) and the peer's,
// made under `root` for `count` sprites.
struct SpriteGames {
  GameCommand locked, window, peer;
  bool packed = false;
};

SpriteGames makeSpriteGames(const fs::path& root, int count) {
  SpriteGames games;
  fs::remove_all(root);
  const fs::path project = root / "project";
  games.locked = engineGameFolder(root / "game", "sprites");
  games.window = engineGameFolder(root / "window-game", "sprites");
  writeFile(project / "scripts" / "main.lua", withCount(kEngineScript, count));
  const fs::path hero = fs::path(QH_SOURCE_DIR) / "samples" / "arch" / "pictures" / "hero.png";
  fs::create_directories(project / "pictures");
  fs::copy_file(hero, project / "pictures" / "hero.png");
  games.packed = true;
  for (const auto& [game, lock] : {std::pair{&games.locked, true}, {&games.window, false}}) {
    writeFile(project / "project.json", projectJson("sprites", lock, true));
    games.packed = games.packed && packGame(project, game->folder);
  }
  if (hasPeer()) {
    games.peer = peerGameFolder(root / "peer", kPeerConf, withCount(kPeerScript, count));
    fs::copy_file(hero, root / "peer" / "hero.png");
  }
  return games;
}

void sprite_game_fps(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("qh-sprite-bench-" + std::to_string(getpid()));
  const SpriteGames games = makeSpriteGames(root, count);
  if (!games.packed) {
    state.SkipWithError("the packer failed");
    return;
  }
  const GameCommand unmerged = withTestSwitch(games.locked, "QH_TEST_NO_SPRITE_RUNS");
  SpriteRun mergedRun, aloneRun, windowRun, peerRun;
  for (auto _ : state) {
    mergedRun = runSprites(games.locked);
    aloneRun = runSprites(unmerged);
    windowRun = runSprites(games.window);
    if (hasPeer()) peerRun = runSprites(games.peer);
  }
  const double merged = mergedRun.framesPerSecond, alone = aloneRun.framesPerSecond,
               window = windowRun.framesPerSecond, peerRate = peerRun.framesPerSecond;
  if (merged == 0) state.SkipWithError("the game did not run (is there a display?)");
  state.counters["fps_merged"] = merged;
  state.counters["fps_alone"] = alone;
  state.counters["merged_over_alone"] = alone > 0 ? merged / alone : 0;
  state.counters["fps_window"] = window;
  state.counters["faults_per_frame_merged"] = mergedRun.faultsPerFrame;
  state.counters["faults_per_frame_alone"] = aloneRun.faultsPerFrame;
  state.counters["faults_per_frame_window"] = windowRun.faultsPerFrame;
  if (hasPeer()) {
    state.counters["fps_peer"] = peerRate;
    state.counters["faults_per_frame_peer"] = peerRun.faultsPerFrame;
    state.counters["merged_over_peer"] = peerRate > 0 ? merged / peerRate : 0;
    state.counters["window_over_peer"] = peerRate > 0 ? window / peerRate : 0;
  }
  state.counters["load_1min"] = machineLoad();
  if (!std::getenv("QH_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(sprite_game_fps)
    ->ArgName("sprites")
    ->Arg(10'000)
    ->Arg(20'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Side by side with the peer where a frame holds little work: the engine at
// its locked game size (as games ship: drawn through the game-resolution
// canvas, copied onto the window), straight into the window, with the canvas
// drawn onto the window as before (QH_TEST_DRAW_GAME_CANVAS, in the test
// programs' copy of the executable), and the peer,
// in turn, QH_BENCH_RUNS times each (default 5); the medians (frames a
// second, and CPU a frame over all the process's threads), the ratio and
// the load at the end.
void sprite_game_vs_peer(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  if (!hasPeer()) {
    state.SkipWithError("no peer engine (/usr/bin/love)");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("qh-sprite-peer-" + std::to_string(getpid()));
  const SpriteGames games = makeSpriteGames(root, count);
  if (!games.packed) {
    state.SkipWithError("the packer failed");
    return;
  }
  // The locked game with its canvas drawn onto the window as before the
  // copy, for the copy's share.
  const GameCommand drawnCanvas = withTestSwitch(games.locked, "QH_TEST_DRAW_GAME_CANVAS");
  std::vector<double> locked, window, peer, drawn, lockedCpu, windowCpu, peerCpu, drawnCpu;
  std::vector<double> lockedPresent, peerPresent, lockedWait;
  for (auto _ : state) {
    for (int run = 0; run < sideBySideRuns(); ++run) {
      for (const auto& [game, rates, cpu, present] :
           {std::tuple{&games.locked, &locked, &lockedCpu, &lockedPresent},
            {&games.peer, &peer, &peerCpu, &peerPresent},
            {&games.window, &window, &windowCpu, nullptr},
            {&drawnCanvas, &drawn, &drawnCpu, nullptr}}) {
        const SpriteRun sprites = runSprites(*game);
        rates->push_back(sprites.framesPerSecond);
        cpu->push_back(sprites.cpuMsPerFrame);
        if (present) present->push_back(sprites.presentMsPerFrame);
        if (game == &games.locked) lockedWait.push_back(sprites.waitMsPerFrame);
      }
    }
  }
  const double engine = median(locked), peerRate = median(peer);
  if (engine == 0) state.SkipWithError("the game did not run (is there a display?)");
  state.counters["fps_engine"] = engine;
  state.counters["fps_engine_window"] = median(window);
  state.counters["fps_engine_canvas_drawn"] = median(drawn);
  state.counters["fps_peer"] = peerRate;
  // CPU a drawn frame, every thread of the process (the rasteriser's too).
  state.counters["cpu_ms_engine"] = median(lockedCpu);
  state.counters["cpu_ms_engine_window"] = median(windowCpu);
  state.counters["cpu_ms_engine_canvas_drawn"] = median(drawnCpu);
  state.counters["cpu_ms_peer"] = median(peerCpu);
  state.counters["engine_over_peer"] = peerRate > 0 ? engine / peerRate : 0;
  // The display's share: ms a frame the presenting thread waits in the X
  // server's calls (under Xvfb: the frame sent over the socket for the
  // engine, through shared memory for the peer).
  state.counters["present_ms_engine"] = median(lockedPresent);
  state.counters["present_ms_peer"] = median(peerPresent);
  // ms a drawn frame the engine's game thread sleeps in its frame wait: at
  // setFramerate(1000) a frame that ends within a 1 ms slot waits for the
  // next, which the unpaced peer does not.
  state.counters["wait_ms_engine"] = median(lockedWait);
  state.counters["runs_each"] = static_cast<double>(locked.size());
  state.counters["load_1min"] = machineLoad();
  if (!std::getenv("QH_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(sprite_game_vs_peer)
    ->ArgName("sprites")
    ->Arg(1)
    ->Arg(1'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
