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

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kApp = fs::path(QH_BINARY_DIR) / "app";
const fs::path kPeer = "/usr/bin/love";
constexpr const char* kMarker = "sprite frames";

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

constexpr const char* kPeerConf = R"(function love.conf(t)
  t.window.width, t.window.height, t.window.vsync = 800, 600, 0
  t.modules.audio, t.modules.sound, t.modules.joystick = false, false, false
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

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The minor page faults of process `pid` so far, all its threads (0 when
// they cannot be read).
double minorFaults(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold blanks) in brackets:
  // state, ppid, pgrp, session, tty, tpgid, flags, minflt.
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  for (int i = 0; i < 8; ++i) fields >> field;
  return fields ? std::strtod(field.c_str(), nullptr) : 0;
}

struct GameRun {
  double framesPerSecond = 0;  // 0 when it ended early
  double faultsPerFrame = 0;
};

// Runs `argv` in `folder` with `environment` added, and measures the frames
// between the 3rd and 7th marker line.
GameRun runGame(const fs::path& folder, const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    signal(SIGINT, SIG_DFL);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  int markers = 0;
  Clock::time_point first;
  double firstFaults = 0;
  GameRun run;
  while (markers < 7) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at; (at = text.find(kMarker)) != std::string::npos;) {
      text.erase(0, at + std::string(kMarker).size());
      if (++markers == 3) {
        first = Clock::now();
        firstFaults = minorFaults(pid);
      }
      if (markers == 7) {
        run.framesPerSecond = 120.0 / std::chrono::duration<double>(Clock::now() - first).count();
        run.faultsPerFrame = (minorFaults(pid) - firstFaults) / 120.0;
      }
    }
  }
  kill(pid, SIGINT);
  while (read(fds[0], buffer, sizeof buffer) > 0) {
  }
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return run;
}

void sprite_game_fps(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("qh-sprite-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  // The game at a locked 800 x 600 (drawn through the game-resolution canvas
  // and its upscale), and at the window's size (straight into the window, as
  // the peer draws), each in a folder of its own.
  const fs::path game = root / "game", windowGame = root / "window-game",
                 project = root / "project", peer = root / "peer";
  for (const fs::path& folder : {game, windowGame}) {
    fs::create_directories(folder);
    for (const char* name : {"quillhaven", "c1.qha", "c2.qha"})
      fs::create_hard_link(kApp / name, folder / name);
    writeFile(folder / "Quillhaven.ini",
              "[project]\ncodename = sprites\n\n[display]\nstartFullscreen = false\n");
  }
  fs::create_directories(game / "home" / "data");
  writeFile(project / "scripts" / "main.lua", withCount(kEngineScript, count));
  const fs::path hero = fs::path(QH_SOURCE_DIR) / "samples" / "arch" / "pictures" / "hero.png";
  fs::create_directories(project / "pictures");
  fs::copy_file(hero, project / "pictures" / "hero.png");
  const auto pack = [&](const fs::path& folder, bool lockGameSize) {
    writeFile(project / "project.json",
              std::string(R"({"name": "sprites", "title": "Sprites", "author": "bench",
 "year": "2026", "version": "1.0", "gameSize": [800, 600], "windowSize": [800, 600],
 "minWindowSize": [320, 180], "maxWindowSize": [-1, -1], "startScript": "main",
 "lockGameSize": )") +
                  (lockGameSize ? "true" : "false") +
                  R"(, "resizable": false, "schemas": [],
 "resources": {"Script": {"folder": "scripts", "names": [["main", "main"]]},
               "Image": {"folder": "pictures", "names": [["hero", "hero"]]}},
 "languages": [""]})");
    const std::string command = std::string(QH_PACKER_PATH) + " " + (folder / "arch.qha").string() +
                                " --project " + project.string() + " > /dev/null";
    return std::system(command.c_str()) == 0;
  };
  if (!pack(game, true) || !pack(windowGame, false)) {
    state.SkipWithError("the packer failed");
    return;
  }
  const bool hasPeer = fs::exists(kPeer);
  if (hasPeer) {
    writeFile(peer / "conf.lua", kPeerConf);
    writeFile(peer / "main.lua", withCount(kPeerScript, count));
    fs::copy_file(hero, peer / "hero.png");
  }

  const std::string home = (game / "home").string();
  const std::vector<std::pair<std::string, std::string>> engineEnvironment = {
      {"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"ALSOFT_DRIVERS", "null"}};
  auto unmergedEnvironment = engineEnvironment;
  unmergedEnvironment.emplace_back("QH_TEST_NO_SPRITE_RUNS", "1");
  const std::vector<std::string> engineArgs = {(game / "quillhaven").string()};
  GameRun mergedRun, aloneRun, windowRun, peerRun;
  for (auto _ : state) {
    mergedRun = runGame(game, engineArgs, engineEnvironment);
    aloneRun = runGame(game, engineArgs, unmergedEnvironment);
    windowRun = runGame(windowGame, {(windowGame / "quillhaven").string()}, engineEnvironment);
    if (hasPeer)
      peerRun = runGame(peer, {kPeer.string(), peer.string()},
                        {{"HOME", home}, {"SDL_AUDIODRIVER", "dummy"}});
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
  if (hasPeer) {
    state.counters["fps_peer"] = peerRate;
    state.counters["faults_per_frame_peer"] = peerRun.faultsPerFrame;
    state.counters["merged_over_peer"] = peerRate > 0 ? merged / peerRate : 0;
    state.counters["window_over_peer"] = peerRate > 0 ? window / peerRate : 0;
  }
  if (!std::getenv("QH_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(sprite_game_fps)
    ->ArgName("sprites")
    ->Arg(10'000)
    ->Arg(20'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
