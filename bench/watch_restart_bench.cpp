// qhpack --run --watch with the guide's third game (docs/third-game.md, its
// files as the guide test writes them), under the display of the
// environment (run it under bench/kept_memory_display.sh or xvfb-run): the
// time from a save of its main Script (the file written and closed) to the
// new game's first drawn frame, seen as the line the new Script prints from
// its first Draw. Each save changes that line, so every save packs, ends the
// running game in order and starts the new one. The game's own endGame is
// left out of the copy, so that one game runs until the next save; the font
// the guide names on the packer's command line is in a Font folder
// ("fonts") of the project, as --run takes no packing options. Prints the
// median, the fastest and the slowest of the saves beside the machine's load.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_runs_for_bench.h"
#include "bench/running_game_for_bench.h"
#include "tests/support/guide_games.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The guide's main Script of the third game, endGame turned into nothing,
// with a first Draw that says which save it is.
std::string mainScript(const std::string& guideScript, int save) {
  const std::string marker = "bench: drawn " + std::to_string(save);
  return "endGame = function() end\n" + guideScript +
         "\nlocal guideDraw = Self.Draw\n"
         "function Self:Draw()\n"
         "  if not self.benchDrawn then self.benchDrawn = true; print(\"" +
         marker +
         "\") end\n"
         "  guideDraw(self)\n"
         "end\n";
}

void measureSaves(benchmark::State& state, qh::bench::RunningGame& watch, const fs::path& script,
                  const std::string& guideScript, std::vector<double>& seconds) {
  int save = 0;
  for (auto _ : state) {
    // An author saves seconds apart: the game has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ++save;
    const std::string text = mainScript(guideScript, save);
    const auto saved = [&] {
      std::ofstream(script, std::ios::binary | std::ios::trunc) << text;
      return Clock::now();
    }();
    if (!watch.waitFor(("bench: drawn " + std::to_string(save) + "\n").c_str())) {
      state.SkipWithError(("the new game did not draw\n" + watch.text).c_str());
      break;
    }
    const double taken = std::chrono::duration<double>(Clock::now() - saved).count();
    seconds.push_back(taken);
    state.SetIterationTime(taken);
  }
}

void watch_save_to_first_frame(benchmark::State& state) {
  const std::vector<qh::test::GuideGame> games =
      qh::test::readGuideGames(fs::path(QH_SOURCE_DIR) / "docs" / "third-game.md");
  if (games.empty()) {
    state.SkipWithError("no game in docs/third-game.md");
    return;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("qh-watch-bench-" + std::to_string(getpid()));
  fs::remove_all(folder);
  std::string guideScript;
  for (const auto& [path, given] : games.front().files) {
    std::string text = given;
    if (path == "quest/scripts/main.lua") guideScript = text;
    const std::string fontSection = "\"Font\": {\"folder\": \"\"";
    if (path == "quest/project.json" && text.find(fontSection) != std::string::npos)
      text.replace(text.find(fontSection), fontSection.size(), "\"Font\": {\"folder\": \"fonts\"");
    qh::bench::writeFile(folder / path, text);
  }
  fs::copy(fs::path(QH_SOURCE_DIR) / "tests/engine/app/guide_files/third-game", folder,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(folder / "quest" / "fonts");
  fs::copy_file(QH_DEJAVU_SANS, folder / "quest" / "fonts" / "DejaVuSans.ttf");
  const fs::path script = folder / "quest" / "scripts" / "main.lua";
  qh::bench::writeFile(script, mainScript(guideScript, 0));
  fs::create_directories(folder / "home" / "data");
  fs::create_directories(folder / "tmp");

  std::vector<double> seconds;
  // The watch (SIGINT at its end, which qhpack passes to the game) ends
  // before its folder goes.
  if (auto watch = std::make_unique<qh::bench::RunningGame>(
          folder / "home", folder,
          std::vector<std::string>{QH_PACKER_PATH, "--run", "quest", "--watch"},
          std::vector<std::pair<std::string, std::string>>{{"TMPDIR", (folder / "tmp").string()}});
      !watch->waitFor("bench: drawn 0\n")) {
    state.SkipWithError(("the game did not draw (is there a display?)\n" + watch->text).c_str());
  } else {
    measureSaves(state, *watch, script, guideScript, seconds);
  }
  if (!seconds.empty()) {
    state.counters["median_ms"] = qh::bench::median(seconds) * 1000;
    state.counters["fastest_ms"] = *std::min_element(seconds.begin(), seconds.end()) * 1000;
    state.counters["slowest_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1000;
  }
  state.counters["load_1min"] = qh::bench::machineLoad();
  fs::remove_all(folder);
}
BENCHMARK(watch_save_to_first_frame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
