// Shows windows on the display (its tests hold the display's lock).
// The blob-game harness: a game of Scripts packed at build time runs on the
// real frame loop (game thread) while the main thread pumps the window's
// events, with real loader threads, the Script kind, the blob, resource and
// window globals and the engine's hooks added as start-up adds them.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "core/window.h"
#include "input/input_lua.h"
#include "input/input_step.h"
#include "resources/resource.h"
#include "resources/resource_lua.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "script/script_kind.h"
#include "script/window_lua.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// What the project start does: keeps the start Script referenced, waits until
// everything is loaded, then activates the start Script's blob.
constexpr const char* kStartChunk = R"(
local keep = {openResource("Script", "main")}
activateBlob({Update = function(self)
  if areResourcesReady() then
    deactivateBlob(self)
    activateBlob(makeScriptBlob(keep[1], {shell = "shell"}, "extra", 7))
  end
end})
)";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// The frame number of the line "<prefix><frame>", or -1.
long frameNamedBy(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  return -1;
}

TEST(BlobGame, RunsOnTheFrameLoopUntilEndGame) {
  WindowSettings settings;
  ASSERT_TRUE(bringUpDisplay(settings));
  ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/blob_game.qha"));

  test::CapturedOutput output;
  lua_State* L = createLuaState();
  addDrawHook({rotateLogRepeats, 10});
  registerWindowApi(L);
  registerInputApi(L);
  registerBlobApi(L);
  registerResourceApi(L);
  addBlobHooks();
  registerScriptKind();
  startResourceServices();
  registerResourceNames({{getResource("Script", "main"), "main"},
                         {getResource("Script", "marker"), "marker"},
                         {getResource("Script", "player"), "player"}});
  ASSERT_TRUE(runChunk(L, kStartChunk, std::strlen(kStartChunk), "QHE Start Game", 0, 0));

  setFrameInputPass(runFrameInputPass);
  std::thread gameThread([] { runFrameLoop(); });
  runMainLoop();
  gameThread.join();
  const std::string title = SDL_GetWindowTitle(currentWindow()->window);

  deactivateAllBlobs(L);
  closeLuaState();
  shutdownResourceServices();
  clearSources();
  shutDownDisplay();
  const std::vector<std::string> lines = linesOf(output.text());

  EXPECT_EQ(title, "42");
  EXPECT_NE(indexOf(lines, "Setup shell extra 7"), -1);
  EXPECT_NE(indexOf(lines, "full screen at once: false"), -1);
  EXPECT_NE(indexOf(lines, "full screen later: true"), -1);
  bool playerFailed = false;
  for (const std::string& line : lines)
    playerFailed = playerFailed || line.starts_with("[player]:3: attempt to index a nil value");
  EXPECT_TRUE(playerFailed);

  // Every frame: the Updates in ascending depth, then, when drawn, the Draws
  // in the same order, all with the frame's own number.
  std::map<long, std::vector<std::string>> frames;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what, depth;
    long frame = -1;
    if (in >> what >> depth >> frame && (what == "U" || what == "D"))
      frames[frame].push_back(what + " " + depth);
  }
  ASSERT_GE(frames.size(), 60u);
  const std::vector<std::string> order = {"none", "1", "2", "3"};
  const std::vector<std::string> withLate = {"none", "1", "1.5", "2", "3"};
  // The frame that activates them draws them only.
  int drawn = 0;
  for (const auto& [frame, entries] : frames) {
    const auto firstDraw = std::find_if(entries.begin(), entries.end(),
                                        [](const std::string& e) { return e[0] == 'D'; });
    const std::vector<std::string> updates(entries.begin(), firstDraw);
    const std::vector<std::string> draws(firstDraw, entries.end());
    auto expect = [&](const std::vector<std::string>& got, const char* what) {
      if (got.empty()) return;
      const bool late = std::find(got.begin(), got.end(), std::string(what) + " 1.5") != got.end();
      std::vector<std::string> expected;
      for (const std::string& depth : late ? withLate : order)
        expected.push_back(std::string(what) + " " + depth);
      EXPECT_EQ(got, expected) << "frame " << frame;
    };
    expect(updates, "U");
    expect(draws, "D");
    if (!draws.empty()) ++drawn;
  }
  EXPECT_GT(drawn, 0);

  // The frame that activated a blob from Update: all its Updates, then the
  // phase-1 change, then the scene, pause and slot calls, then the Draws with
  // the new blob; its Update from the next frame.
  const long askedFrame = frameNamedBy(lines, "asked at ");
  ASSERT_GE(askedFrame, 0);
  const std::string f = " " + std::to_string(askedFrame);
  const std::ptrdiff_t activated = indexOf(lines, "Activated 1.5 at " + std::to_string(askedFrame));
  EXPECT_GT(activated, indexOf(lines, "U 3" + f));
  EXPECT_GT(indexOf(lines, "scene call"), activated);
  EXPECT_GT(indexOf(lines, "pause call"), indexOf(lines, "scene call"));
  EXPECT_GT(indexOf(lines, "slot call"), indexOf(lines, "pause call"));
  if (indexOf(lines, "D none" + f) != -1) {
    EXPECT_GT(indexOf(lines, "D none" + f), indexOf(lines, "slot call"));
  }
  EXPECT_EQ(indexOf(lines, "U 1.5" + f), -1);
  EXPECT_NE(indexOf(lines, "U 1.5 " + std::to_string(askedFrame + 1)), -1);

  // endGame lets the frame finish and ends the loop at the next frame's top.
  const long endedFrame = frameNamedBy(lines, "ended at ");
  ASSERT_GE(endedFrame, 0);
  EXPECT_EQ(frames.rbegin()->first, endedFrame);
}

}  // namespace
}  // namespace qh
