// Shows windows on the display
//
// Games run by the real executable and looked at on the X display: the
// letterboxed game area, the sample game under a held key, and the checklist
// of the Lua interface.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/engine_services.h"
#include "tests/support/root_screenshot.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// A folder holding a copy of the executable, the core archives and `game`
// as arch.qha, with Quillhaven.ini naming `codename`.
struct GameFolder {
  GameFolder(const fs::path& game, const std::string& codename) {
    const fs::path app = fs::path(QH_EXECUTABLE_PATH).parent_path();
    fs::copy_file(QH_EXECUTABLE_PATH, folder.path() / "quillhaven");
    for (const char* archive : {"c1.qha", "c2.qha"})
      fs::copy_file(app / archive, folder.path() / archive);
    fs::copy_file(game, folder.path() / "arch.qha");
    std::ofstream(folder.path() / "Quillhaven.ini") << "[project]\ncodename = " << codename << "\n";
    fs::create_directories(folder.path() / "home" / "data");
    options.workingDir = folder.path();
    options.timeout = std::chrono::seconds(60);
    options.environment = {{"HOME", (folder.path() / "home").string()},
                           {"XDG_DATA_HOME", (folder.path() / "home" / "data").string()},
                           {"ALSOFT_DRIVERS", "null"}};
  }

  test::ProcessResult run() {
    return test::runProcess((folder.path() / "quillhaven").string(), {}, options);
  }

  test::TempFolder folder;
  test::ProcessOptions options;
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The screen's area matching `match` once `shown` holds for it: a busy
// machine can take many frames to map a window or answer a key. Gives up
// after 10 s and returns the last area, which then fails the test's checks.
Screenshot::Area shownOnce(const std::function<bool(Rgb)>& match,
                           const std::function<bool(const Screenshot::Area&)>& shown) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Screenshot::Area area = takeScreenshot().where(match);
  while (!shown(area) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    area = takeScreenshot().where(match);
  }
  return area;
}

void expectCleanEnd(const test::ProcessResult& result) {
  EXPECT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  for (const char* unwanted : {"WARNING", "ERROR", " left open", "panic", "Validation"})
    EXPECT_EQ(result.output.find(unwanted), std::string::npos) << unwanted << "\n" << result.output;
}

// A game size that follows the window: no canvas, the whole window shows the
// screen's clear colour.
TEST(GameScreen, BareScreenShowsTheClearColour) {
  GameFolder game(fs::path(QH_BINARY_DIR) / "fixtures" / "bare.qha", "bare");
  Screenshot::Area red;
  game.options.signalAfter = "bare drawn";
  game.options.whenMarked = [&] {
    red = shownOnce([](Rgb p) { return p.r == 255 && p.g == 0 && p.b == 0; },
                    [](const Screenshot::Area& area) { return area.count == 400u * 300u; });
  };
  expectCleanEnd(game.run());
  EXPECT_EQ(red.right - red.left, 400u);
  EXPECT_EQ(red.bottom - red.top, 300u);
  EXPECT_EQ(red.count, 400u * 300u);
}

// Game size 320 x 180 locked in a 1000 x 1000 window: black bars, the green
// canvas in the largest centred 16:9 rectangle; letterboxed anew when the
// window changes size.
TEST(GameScreen, FixedGameSizeIsLetterboxed) {
  GameFolder game(fs::path(QH_BINARY_DIR) / "fixtures" / "letterbox.qha", "letterbox");
  auto green = [](Rgb p) { return p.r == 0 && p.g == 255 && p.b == 0; };
  Screenshot::Area tall, wide;
  game.options.signalAfter = "letterbox drawn";
  game.options.whenMarked = [&] {
    tall = shownOnce(green,
                     [](const Screenshot::Area& area) { return area.right - area.left == 1000u; });
    ASSERT_TRUE(
        test::runDisplayCommand("xdotool search --name '^Letterbox$' windowsize --sync 1000 400"));
    // The new swapchain and game area come with a later frame.
    wide = shownOnce(green,
                     [](const Screenshot::Area& area) { return area.bottom - area.top == 400u; });
  };
  const test::ProcessResult result = game.run();
  expectCleanEnd(result);
  // 1000 x 562 (or 563) centred in 1000 x 1000, then 711 x 400 in 1000 x 400.
  EXPECT_EQ(tall.right - tall.left, 1000u);
  EXPECT_NEAR(tall.bottom - tall.top, 562.5, 1);
  EXPECT_EQ(tall.count, std::size_t{tall.right - tall.left} * (tall.bottom - tall.top));
  EXPECT_NEAR(wide.right - wide.left, 711, 1);
  EXPECT_EQ(wide.bottom - wide.top, 400u);
  EXPECT_NEAR(wide.left - (1000 - (wide.right - wide.left)) / 2.0, tall.left, 1)
      << "the window keeps its place; the area is centred in it";
  EXPECT_EQ(wide.count, std::size_t{wide.right - wide.left} * (wide.bottom - wide.top));
}

// Holding Right moves the sprite; the position text is drawn.
TEST(GameScreen, SampleSpriteFollowsTheKeys) {
  GameFolder game(fs::path(QH_EXECUTABLE_PATH).parent_path() / "arch.qha", "sample");
  auto sprite = [](Rgb p) { return p.r > 230 && p.g > 130 && p.g < 170 && p.b < 80; };
  auto light = [](Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; };
  Screenshot::Area before, after, text;
  game.options.signalAfter = "Sample game: first frame drawn.";
  game.options.whenMarked = [&] {
    text = shownOnce(light, [](const Screenshot::Area& area) { return area.count > 50u; });
    before = shownOnce(sprite, [](const Screenshot::Area& area) { return area.count > 0u; });
    ASSERT_TRUE(test::runDisplayCommand(
        "xdotool search --name 'Quillhaven' windowfocus --sync keydown Right"));
    // Held until the sprite has gone its way: the frames a busy machine draws
    // in a fixed time are not ours to choose.
    after = shownOnce(sprite, [&](const Screenshot::Area& area) {
      return area.count > 0u && area.left > before.left + 30;
    });
    run("xdotool keyup Right");
  };
  const test::ProcessResult result = game.run();
  expectCleanEnd(result);
  ASSERT_GT(before.count, 0u);
  ASSERT_GT(after.count, 0u);
  EXPECT_GT(after.left, before.left + 30) << "the sprite moved right";
  EXPECT_EQ(after.top, before.top);
  EXPECT_GT(text.count, 50u) << "the position text";
  EXPECT_LT(text.top, before.top) << "the text stands above the sprite";
}

// Every global the running engine registers, as the checklist Script finds
// them; the rows still pending are the only misses. Then every built-in
// Material draws.
TEST(GameScreen, ChecklistOfTheLuaInterface) {
  GameFolder game(fs::path(QH_BINARY_DIR) / "fixtures" / "checklist.qha", "checklist");
  game.options.signalAfter = "materials drawn";
  const test::ProcessResult result = game.run();
  expectCleanEnd(result);
  std::set<std::string> misses, pending;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("missing ", 0) == 0) misses.insert(line.substr(8));
  for (const PendingRegistration& row : pendingLuaRegistrations())
    for (const char* name : row.globals) pending.insert(name);
  EXPECT_EQ(misses, pending) << result.output;
  EXPECT_NE(result.output.find("checklist done"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("27 materials drawn"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace qh
