// Shows windows on the display
//
// The Windows build's executable under Wine: the sample to its first frame,
// whose game area must show the same pixels as this tree's own executable
// shows from the same archives, and its orderly end when its window gets
// WM_CLOSE; window requests as Win32 reports the window; a sound through
// OpenAL Soft's wave driver; and the error box that a fresh run of the
// executable shows.
//
// The window is looked at as Win32 reports it to a Windows program (the
// probe): its title, its rectangle against its monitor's and its styles, as
// a game or a tool on Windows would see them. X's view of Wine's window says
// less here: without a window manager (Xvfb has none) nobody grants the
// full-screen state Wine asks the X server for. The pixels are read the same
// way for both builds, from the X display, where both windows draw.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_test_support.h"
#include "tests/support/root_screenshot.h"
#include "tests/support/test_support.h"
#include "tests/wine/windows_game.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::kEngineTitle;
using test::kWindowsApp;

constexpr const char* kFirstFrame = "Sample game: first frame drawn.";

// A window's place and size on the X display, as xwininfo reports them: for
// the Linux build the SDL window, for the Windows build Wine's X window of
// the Win32 client area.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Area> areaOfWindowNamed(const std::string& name) {
  test::TempFolder folder;
  const fs::path report = folder.path() / "xwininfo.txt";
  if (!test::runDisplayCommand("xwininfo -name '" + name + "' > '" + report.string() + "'"))
    return std::nullopt;
  std::ifstream in(report);
  Area area;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* label, int& into) {
      const std::size_t at = line.find(label);
      if (at == std::string::npos) return;
      into = std::atoi(line.c_str() + at + std::string(label).size());
      ++found;
    };
    value("Absolute upper-left X:", area.x);
    value("Absolute upper-left Y:", area.y);
    value("Width:", area.width);
    value("Height:", area.height);
  }
  if (found != 4) return std::nullopt;
  return area;
}

using Pixels = std::vector<Rgb>;

bool samePixels(const Pixels& a, const Pixels& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Rgb p, Rgb q) {
           return p.r == q.r && p.g == q.g && p.b == q.b;
         });
}

// The pixels of the window named `name` once two screenshots 200 ms apart
// agree on them: the window is shown and its frames are alike. Gives up after
// 20 s with what it saw last.
Pixels settledPixelsOf(const std::string& name, Area& area) {
  Pixels last;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::optional<Area> found = areaOfWindowNamed(name);
    if (found) {
      area = *found;
      const Screenshot shot = takeScreenshot();
      Pixels pixels;
      for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
          if (x >= 0 && y >= 0 && x < static_cast<int>(shot.width) &&
              y < static_cast<int>(shot.height))
            pixels.push_back(shot.pixels[std::size_t(y) * shot.width + std::size_t(x)]);
      if (!pixels.empty() && samePixels(pixels, last)) return pixels;
      last = std::move(pixels);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return last;
}

std::size_t distinctColours(const Pixels& pixels) {
  std::vector<std::uint32_t> colours;
  for (const Rgb p : pixels) colours.push_back(std::uint32_t{p.r} << 16 | p.g << 8 | p.b);
  std::sort(colours.begin(), colours.end());
  return static_cast<std::size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// The sample under Wine draws its first frame with the same game-area pixels
// as the Linux build on the same archives, and ends in order, with exit code
// 0, when its window is sent WM_CLOSE.
TEST(WindowsGame, SampleDrawsAsTheLinuxBuildAndEndsOnWmClose) {
  Area linuxArea, windowsArea;
  Pixels linuxPixels, windowsPixels;

  test::TempFolder linuxFolder;
  fs::copy_file(QH_EXECUTABLE_PATH, linuxFolder.path() / "quillhaven");
  for (const char* file : {"c1.qha", "c2.qha", "arch.qha", "Quillhaven.ini"})
    fs::copy_file(kWindowsApp / file, linuxFolder.path() / file);
  fs::create_directories(linuxFolder.path() / "home" / "data");
  test::ProcessOptions linuxRun;
  linuxRun.workingDir = linuxFolder.path();
  linuxRun.timeout = std::chrono::seconds(120);
  linuxRun.environment = {{"HOME", (linuxFolder.path() / "home").string()},
                          {"XDG_DATA_HOME", (linuxFolder.path() / "home" / "data").string()},
                          {"ALSOFT_DRIVERS", "null"}};
  linuxRun.signalAfter = kFirstFrame;
  linuxRun.whenMarked = [&] { linuxPixels = settledPixelsOf(kEngineTitle, linuxArea); };
  const test::ProcessResult linuxResult =
      test::runProcess((linuxFolder.path() / "quillhaven").string(), {}, linuxRun);
  ASSERT_EQ(linuxResult.exitCode, 0) << linuxResult.output;

  test::TempFolder windowsFolder;
  test::makeWindowsGameFolder(windowsFolder.path());
  const test::WinePrefix prefix = test::treePrefix();
  test::ProcessOptions windowsRun = test::windowsGameOptions(windowsFolder.path());
  windowsRun.signalAfter = kFirstFrame;
  windowsRun.whenMarked = [&] {
    windowsPixels = settledPixelsOf(kEngineTitle, windowsArea);
    test::closeWindowTitled(prefix, kEngineTitle);
  };
  const test::ProcessResult windowsResult =
      test::runWindowsGame(prefix, windowsFolder.path(), windowsRun);
  const std::string& out = windowsResult.output;
  test::expectCleanEnd(windowsResult);
  std::size_t from = 0;
  for (const char* expected : {"Window created with SDL 3.2.10 for Windows", "Vulkan 1.3",
                               "Quillhaven has begun.", kFirstFrame}) {
    const std::size_t at = out.find(expected, from);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << expected << "\n" << out;
    from = at;
  }

  // The sample's 320 x 180 game area, three times over: the whole window.
  EXPECT_EQ(linuxArea.width, 960);
  EXPECT_EQ(linuxArea.height, 540);
  EXPECT_EQ(windowsArea.width, linuxArea.width);
  EXPECT_EQ(windowsArea.height, linuxArea.height);
  EXPECT_GE(distinctColours(linuxPixels), 5u) << "the sky, the ground, the sun, the hill, the hero";
  ASSERT_EQ(windowsPixels.size(), linuxPixels.size());
  std::size_t differing = 0;
  int largest = 0;
  for (std::size_t i = 0; i < linuxPixels.size(); ++i) {
    const Rgb a = linuxPixels[i], b = windowsPixels[i];
    const int difference =
        std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    if (difference > 0) ++differing;
    largest = std::max(largest, difference);
  }
  EXPECT_EQ(differing, 0u) << "pixels differ by up to " << largest;
}

// setCaption and setFullScreen as Win32 reports the window: the caption
// (outside ASCII) as its title; full screen covering the monitor without
// caption or frame; windowed again at the place and size it had.
TEST(WindowsGame, WindowRequestsReachTheWindow) {
  const std::string caption = "Requests: Zo\u00eb \u2713";
  test::TempFolder folder;
  test::makeWindowsGameFolder(folder.path(), fs::path(QH_BINARY_DIR) / "fixtures" / "requests.qha",
                              "requests");
  const test::WinePrefix prefix = test::treePrefix();
  test::ProcessOptions options = test::windowsGameOptions(folder.path());
  test::ProbeResult windowed, full, windowedAgain;
  options.signalAfter = "requests ready";
  options.whenMarked = [&] {
    windowed = test::probeWindows(prefix, {"wait", caption, "windowed"}, 60);
    full = test::probeWindows(prefix, {"wait", caption, "full"}, 60);
    windowedAgain = test::probeWindows(prefix, {"wait", caption, "windowed"}, 60);
    test::closeWindowTitled(prefix, caption);
  };
  const test::ProcessResult result = test::runWindowsGame(prefix, folder.path(), options);
  test::expectCleanEnd(result);
  const std::string& out = result.output;
  const std::size_t on = out.find("full screen on");
  EXPECT_NE(on, std::string::npos) << out;
  EXPECT_NE(out.find("full screen off", on), std::string::npos) << out;

  ASSERT_TRUE(windowed.found) << windowed.output;
  ASSERT_TRUE(full.found) << full.output;
  ASSERT_TRUE(windowedAgain.found) << windowedAgain.output;
  ASSERT_EQ(windowed.windows.size(), 1u) << windowed.output;
  ASSERT_EQ(full.windows.size(), 1u) << full.output;
  ASSERT_EQ(windowedAgain.windows.size(), 1u) << windowedAgain.output;
  const test::Win32Window& before = windowed.windows[0];
  const std::vector<long> monitor = before.numbers("monitor");
  ASSERT_EQ(monitor.size(), 4u) << windowed.output;
  EXPECT_EQ(before.numbers("client"),
            (std::vector<long>{(monitor[2] - monitor[0] - 640) / 2,
                               (monitor[3] - monitor[1] - 360) / 2, 640, 360}))
      << "the project's 640 x 360, centred on the screen: " << windowed.output;
  EXPECT_EQ(full.windows[0]["rect"], full.windows[0]["monitor"]) << full.output;
  EXPECT_EQ(windowedAgain.windows[0]["rect"], before["rect"]) << windowedAgain.output;
  EXPECT_EQ(windowedAgain.windows[0]["client"], before["client"]) << windowedAgain.output;
}

// A tone played on the left through OpenAL Soft's wave driver: one sounding
// stretch in the file, as long as the tone, at its pitch, on the left.
TEST(WindowsGame, SoundReachesTheWaveDriver) {
  test::TempFolder folder;
  const fs::path game = folder.path() / "game";
  test::makeWindowsGameFolder(game, fs::path(QH_BINARY_DIR) / "fixtures" / "sound.qha", "sound");
  // The Windows program reads Windows paths: the build machine's root is
  // Wine's drive Z:.
  const fs::path wave = folder.path() / "heard.wav";
  const fs::path config = folder.path() / "alsoft.conf";
  std::ofstream(config) << test::waveDriverConfig("Z:" + wave.string());
  test::ProcessOptions options = test::windowsGameOptions(game);
  options.environment = {{"ALSOFT_CONF", "Z:" + config.string()}, {"ALSOFT_DRIVERS", std::nullopt}};
  const test::ProcessResult result = test::runWindowsGame(test::treePrefix(), game, options);
  test::expectCleanEnd(result);
  EXPECT_NE(result.output.find("tone heard"), std::string::npos) << result.output;

  const std::vector<std::int16_t> samples = test::readWaveSamples(wave);
  const auto segments = test::soundingSegments(samples, 20);
  ASSERT_EQ(segments.size(), 1u) << "sounding stretches in " << samples.size() / 2 << " frames";
  const auto [begin, end] = segments[0];
  EXPECT_NEAR(double(end - begin) / 48000, 0.5, 0.03);
  const test::ChannelRms rms = test::rmsOf(samples, begin, end);
  EXPECT_GE(rms.left, 4 * rms.right) << rms.left << " / " << rms.right;
  // 440 Hz: two crossings of zero a period on the left channel, counted in
  // the middle half (the codec's quiet edges cross zero at random).
  const std::size_t from = begin + (end - begin) / 4, to = end - (end - begin) / 4;
  std::size_t crossings = 0;
  for (std::size_t f = from + 1; f < to; ++f)
    if ((samples[2 * f - 2] < 0) != (samples[2 * f] < 0)) ++crossings;
  EXPECT_NEAR(double(crossings) / 2 / (double(to - from) / 48000), 440, 10);
}

// A fatal start-up problem (neither the game nor the boot project) is shown
// in a box by a fresh run of quillhaven.exe, started by the failing one:
// seen on the desktop with its message, closed as a player closes it, and
// then the failing run ends with exit code 1.
TEST(WindowsGame, ErrorBoxIsShownByAFreshRunOfTheExecutable) {
  test::TempFolder folder;
  test::makeWindowsGameFolder(folder.path());
  fs::remove(folder.path() / "c1.qha");
  fs::remove(folder.path() / "arch.qha");
  const test::WinePrefix prefix = test::treePrefix();
  test::ProbeResult box;
  std::thread dismisser([&] { box = test::probeWindows(prefix, {"close", kEngineTitle}, 120); });
  const test::ProcessResult result =
      test::runWindowsGame(prefix, folder.path(), test::windowsGameOptions(folder.path()));
  dismisser.join();
  const std::string& out = result.output;
  EXPECT_FALSE(result.timedOut) << out;
  EXPECT_EQ(result.exitCode, 1) << out;
  EXPECT_NE(out.find("WARNING: Could not open game file(s)."), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << "shown, so not logged:\n" << out;

  ASSERT_TRUE(box.found) << box.output;
  ASSERT_EQ(box.windows.size(), 1u) << box.output;
  const test::Win32Window& shown = box.windows[0];
  const std::string executable = "Z:" + (folder.path() / "quillhaven.exe").string();
  std::string windowsPath = executable;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  EXPECT_EQ(shown["image"], windowsPath) << box.output;
  EXPECT_EQ(shown["parentimage"], windowsPath) << "started by the failing run: " << box.output;
  EXPECT_NE(shown["pid"], shown["parent"]) << box.output;
  bool message = false;
  for (const std::string& text : shown.texts)
    message = message || text.find("BOOTUP ERRORS:") != std::string::npos;
  EXPECT_TRUE(message) << box.output;
}

// A game that draws texts in two fonts packed from the command line
// (DejaVuSans and DejaVuSansBold), shipped for Windows by the packer's
// --ship with the pack's own --font options, draws both under Wine: its
// game area equals this tree's Linux engine's run of the same archives.
constexpr const char* kFontsReady = "Fonts game: a frame drawn with its fonts loaded.";

void writeFontsGame(const fs::path& game) {
  fs::create_directories(game / "scripts");
  std::ofstream(game / "project.json")
      << R"({"name": "fonts", "title": "Fonts", "author": "Me", "year": "2026", "version": "1.0",
 "gameSize": [320, 180], "windowSize": [960, 540], "minWindowSize": [320, 180],
 "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": true, "resizable": true,
 "schemas": [],
 "resources": {"Script": {"folder": "scripts", "names": []},
               "Font": {"folder": "", "names": [["Regular", "DejaVuSans"],
                                                ["Bold", "DejaVuSansBold"]]}},
 "languages": [""]})";
  std::ofstream(game / "scripts" / "main.lua") << R"(Self.depth = 0
function Self:Activated()
  setBackgroundColor(0.1, 0.1, 0.2, 1)
  self.regular = makeText(openResource("Font", "Regular"), "Regular text")
  self.regular.size = 24
  self.bold = makeText(openResource("Font", "Bold"), "Bold title")
  self.bold.size = 24
  self.texture = openResource("Material", "*Texture2D")
end
function Self:Update()
  if self.drawn and not self.announced then
    self.announced = true
    print("Fonts game: a frame drawn with its fonts loaded.")
  end
end
function Self:Draw()
  setMaterial(self.texture)
  drawTextAt(self.bold, 10, 120)
  drawTextAt(self.regular, 10, 40)
  -- The fonts load after Activated opened them: until then a text draws
  -- nothing.
  if areResourcesReady() then self.drawn = true end
end
)";
}

// How many pixels of rows [top, bottom) differ from the background's.
std::size_t inkIn(const Pixels& pixels, int width, int top, int bottom) {
  const Rgb background = pixels.front();
  std::size_t ink = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      if (p.r != background.r || p.g != background.g || p.b != background.b) ++ink;
    }
  return ink;
}

TEST(WindowsGame, ShippedGameDrawsBothPackedFontsAsTheLinuxBuild) {
  test::TempFolder work;
  const fs::path game = work.path() / "fonts";
  writeFontsGame(game);
  const test::ProcessResult shipped = test::runProcess(
      QH_PACKER_PATH, {"--ship", game.string(), (work.path() / "out").string(), "--for", "windows",
                       "--engine", (test::kWindowsTree / "ship" / "engine").string(), "--font",
                       "DejaVuSans", QH_DEJAVU_SANS, "--font", "DejaVuSansBold",
                       (fs::path(QH_DEJAVU_SANS).parent_path() / "DejaVuSans-Bold.ttf").string()});
  ASSERT_EQ(shipped.exitCode, 0) << shipped.output;
  const fs::path windowsFolder = work.path() / "out" / "fonts-windows";
  ASSERT_TRUE(fs::exists(windowsFolder / "quillhaven.exe")) << shipped.output;

  Area linuxArea, windowsArea;
  Pixels linuxPixels, windowsPixels;
  const fs::path linuxFolder = work.path() / "linux";
  fs::create_directories(linuxFolder / "home" / "data");
  fs::copy_file(QH_EXECUTABLE_PATH, linuxFolder / "quillhaven");
  for (const char* file : {"c1.qha", "c2.qha", "arch.qha", "Quillhaven.ini"})
    fs::copy_file(windowsFolder / file, linuxFolder / file);
  test::ProcessOptions linuxRun;
  linuxRun.workingDir = linuxFolder;
  linuxRun.timeout = std::chrono::seconds(120);
  linuxRun.environment = {{"HOME", (linuxFolder / "home").string()},
                          {"XDG_DATA_HOME", (linuxFolder / "home" / "data").string()},
                          {"ALSOFT_DRIVERS", "null"}};
  linuxRun.signalAfter = kFontsReady;
  linuxRun.whenMarked = [&] { linuxPixels = settledPixelsOf(kEngineTitle, linuxArea); };
  const test::ProcessResult linuxResult =
      test::runProcess((linuxFolder / "quillhaven").string(), {}, linuxRun);
  ASSERT_EQ(linuxResult.exitCode, 0) << linuxResult.output;
  EXPECT_EQ(linuxResult.output.find("WARNING"), std::string::npos) << linuxResult.output;

  const test::WinePrefix prefix = test::treePrefix();
  test::ProcessOptions windowsRun = test::windowsGameOptions(windowsFolder);
  windowsRun.signalAfter = kFontsReady;
  windowsRun.whenMarked = [&] {
    windowsPixels = settledPixelsOf(kEngineTitle, windowsArea);
    test::closeWindowTitled(prefix, kEngineTitle);
  };
  const test::ProcessResult windowsResult = test::runWindowsGame(prefix, windowsFolder, windowsRun);
  test::expectCleanEnd(windowsResult);

  ASSERT_EQ(linuxArea.width, 960);
  ASSERT_EQ(linuxArea.height, 540);
  ASSERT_EQ(linuxPixels.size(), std::size_t(960 * 540));
  // Both texts drew: the bold title in the upper half of the game area (y up),
  // the regular text in the lower.
  EXPECT_GT(inkIn(linuxPixels, 960, 0, 270), 500u) << "the bold title";
  EXPECT_GT(inkIn(linuxPixels, 960, 270, 540), 500u) << "the regular text";
  EXPECT_EQ(windowsArea.width, linuxArea.width);
  EXPECT_EQ(windowsArea.height, linuxArea.height);
  ASSERT_EQ(windowsPixels.size(), linuxPixels.size());
  EXPECT_TRUE(samePixels(windowsPixels, linuxPixels));
}

}  // namespace
}  // namespace qh
