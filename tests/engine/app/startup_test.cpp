// Shows windows on the display
//
// The real executable, copied into a temporary folder per case with the
// archives the case needs, its own user folders and OpenAL's null driver;
// and the sample running on an X server that goes away.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/entry_name.h"
#include "resources/kind_entry_prefixes.h"
#include "script/project_entry_name.h"
#include "tests/support/hand_archive.h"
#include "tests/support/message_box_dismisser.h"
#include "tests/support/own_xvfb.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/script_entry_writer.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBanner =
    "~------------------------------~\n"
    "| Quillhaven Engine by Tolvane |\n"
    "|     Version 5.2.26.05.12     |\n"
    "~------------------------------~\n"
    "System page size: 4096\n";
constexpr const char* kFirstFrame = "Sample game: first frame drawn.";
constexpr const char* kCompleted = "\nQuillhaven has completed.";
constexpr const char* kEngineTitle = "Quillhaven Engine 5.2 by Tolvane";
// The audio box as the log shows it without a display.
constexpr const char* kAudioBox =
    "ERROR: Quillhaven Engine 5.2 by Tolvane\nQuillhaven Engine is having trouble finding an "
    "audio output device.\n";

// One archive with one Script entry under `name` (folder included).
void writeScriptArchive(const fs::path& path, const std::string& name, const std::string& source) {
  tools::ScriptEntry entry = tools::buildScriptEntry(
      {reinterpret_cast<const std::uint8_t*>(source.data()), source.size()}, name + ".lua");
  ASSERT_EQ(entry.error, "");
  const std::uint64_t number = *entryNumberOf(hashEntryName(scriptEntryPrefix() + name));
  ASSERT_EQ(tools::writeArchive(path.string(), {{number, entry.bytes}}), "");
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

struct StartupCase {
  const char* name;
  std::vector<const char*> archives;  // copied from the executable's folder
  std::function<void(const fs::path& folder, test::ProcessOptions&)> prepare;
  const char* signalAfter;  // SIGINT once this is printed; null: none
  bool display = true;
  const char* boxTitle = nullptr;  // a box the dismisser closes
  int exitCode = 0;
  int endSignal = 0;
  std::vector<std::string> expected;  // in this order in the output
  bool completes = true;              // ends on "\nQuillhaven has completed."
  bool clean = true;                  // no WARNING, ERROR, " left open" or validation line
  int titled = 1;                     // windows bearing boxTitle, the box among them
};

void noPreparation(const fs::path&, test::ProcessOptions&) {}

// The names of the test switches that the test programs' copy of the
// executable reads from its environment, each with a value that switches it.
const std::vector<std::pair<std::string, std::string>> kTestSwitches = {
    {"QH_TEST_OLD_VULKAN_DRIVER", "1"},
    {"QH_TEST_NO_SPRITE_RUNS", "1"},
    {"QH_TEST_DRAW_GAME_CANVAS", "1"},
    {"QH_TEST_MISSING_AL_ENTRY", "alGetSourcedvSOFT"}};

// The case runs the test programs' copy of the executable, with `name` set
// to `value` in its environment.
void switchOn(const fs::path& folder, test::ProcessOptions& options, const char* name,
              const char* value) {
  fs::copy_file(QH_TEST_SWITCHES_EXECUTABLE_PATH, folder / "quillhaven",
                fs::copy_options::overwrite_existing);
  options.environment.emplace_back(name, value);
}

const std::vector<StartupCase>& startupCases() {
  static const std::vector<StartupCase> cases = {
      {"sample",
       {"c1.qha", "c2.qha", "arch.qha"},
       noPreparation,
       kFirstFrame,
       true,
       nullptr,
       0,
       0,
       {kBanner, "Scripts interpreted with Lua 5.5.1", "Window created with SDL 3.2.10 for Linux",
        "Vulkan 1.3", "Quillhaven has begun.", kFirstFrame}},
      // The shipped executable reads no test switch: with every one set it
      // starts the sample as without them (an old driver would refuse the
      // device, a missing OpenAL entry end the game before it starts).
      {"test switches set",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path&, test::ProcessOptions& options) {
         for (const auto& [name, value] : kTestSwitches)
           options.environment.emplace_back(name, value);
       },
       kFirstFrame,
       true,
       nullptr,
       0,
       0,
       {"Vulkan 1.3", "Quillhaven has begun.", kFirstFrame}},
      {"patched",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions&) {
         writeScriptArchive(folder / "p2.qha", "scripts/main", "print(\"patched\")\n");
       },
       "patched",
       true,
       nullptr,
       0,
       0,
       {"Quillhaven has begun.", "patched"}},
      {"no game archive",
       {"c1.qha", "c2.qha"},
       noPreparation,
       "\nCould not open game file(s).",
       true,
       nullptr,
       0,
       0,
       {"WARNING: Could not open game file(s).", "Quillhaven has begun.",
        "\nCould not open game file(s).\n"},
       true,
       false},
      {"corrupt project description",
       {"c1.qha", "c2.qha"},
       [](const fs::path& folder, test::ProcessOptions&) {
         const std::vector<std::uint8_t> garbage{1, 2, 3};
         const std::uint64_t number = *entryNumberOf(hashEntryName(projectEntryName("sample")));
         ASSERT_EQ(tools::writeArchive((folder / "arch.qha").string(), {{number, garbage}}), "");
       },
       "\nData corruption.",
       true,
       nullptr,
       0,
       0,
       {"WARNING: Data corruption.", "Quillhaven has begun.", "\nData corruption.\n"},
       true,
       false},
      {"codename without a project",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions&) {
         writeText(folder / "Quillhaven.ini", "[project]\ncodename = nothing\n");
       },
       "\nCould not open game file(s).",
       true,
       nullptr,
       0,
       0,
       {"WARNING: Could not open game file(s).", "\nCould not open game file(s).\n"},
       true,
       false},
      {"user folder below a file",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions& options) {
         writeText(folder / "plain", "a file");
         options.environment.emplace_back("XDG_DATA_HOME", (folder / "plain" / "data").string());
       },
       "\nDirectory failure.",
       true,
       nullptr,
       0,
       0,
       {"WARNING: Directory failure.", "Quillhaven has begun.", "\nDirectory failure.\n"},
       true,
       false},
      {"no game and no boot archive, no display",
       {"c2.qha"},
       noPreparation,
       nullptr,
       false,
       nullptr,
       1,
       0,
       {"WARNING: Could not open game file(s).", "(Suppressed a repeated message)",
        "ERROR: Quillhaven Engine 5.2 by Tolvane\nBOOTUP ERRORS:\nCould not open game file(s).\n"
        "'c1.qha' is missing or corrupted."},
       true,
       false},
      {"no game and no boot archive",
       {"c2.qha"},
       noPreparation,
       nullptr,
       true,
       kEngineTitle,
       1,
       0,
       {"WARNING: Could not open game file(s)."},
       true,
       false},
      {"no core archive, no display",
       {"c1.qha", "arch.qha"},
       noPreparation,
       nullptr,
       false,
       nullptr,
       128 + SIGABRT,
       SIGABRT,
       {"ERROR: Quillhaven Engine 5.2 by Tolvane\n'c2.qha' is missing or corrupted.\n"
        "Be sure to use the files originally provided with the game."},
       false,
       false},
      {"unknown video driver",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path&, test::ProcessOptions& options) {
         options.environment.emplace_back("SDL_VIDEO_DRIVER", "bogus");
       },
       nullptr,
       true,
       nullptr,
       0,
       0,
       {"\nSDL Error: "},
       true,
       false},
      {"window fails, no display",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path&, test::ProcessOptions& options) {
         options.environment.emplace_back("SDL_VIDEO_DRIVER", "dummy");
       },
       nullptr,
       false,
       nullptr,
       0,
       0,
       {"ERROR: QHE Window Error\n"},
       true,
       false},
      {"renderer fails",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions& options) {
         switchOn(folder, options, "QH_TEST_OLD_VULKAN_DRIVER", "1");
       },
       nullptr,
       true,
       "QHE Graphics Error",
       0,
       0,
       {"ERROR: Quillhaven Engine cannot display properly on this system.", "Vulkan 1.2"},
       true,
       false},
      // The engine services task returns false: its audio box, then an
      // orderly shutdown with exit code 0, before the game starts.
      {"no audio device",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path&, test::ProcessOptions& options) {
         options.environment.emplace_back("ALSOFT_DRIVERS", "none");
       },
       nullptr,
       true,
       kEngineTitle,
       0,
       0,
       {"ERROR: Missing required audio device."},
       true,
       false,
       2},  // the hidden game window bears the engine title too
      {"no audio device, no display",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path&, test::ProcessOptions& options) {
         options.environment.emplace_back("ALSOFT_DRIVERS", "none");
       },
       nullptr,
       false,
       nullptr,
       0,
       0,
       {"ERROR: Missing required audio device.", kAudioBox},
       true,
       false},
      {"missing audio extension entry",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions& options) {
         switchOn(folder, options, "QH_TEST_MISSING_AL_ENTRY", "alGetSourcedvSOFT");
       },
       nullptr,
       true,
       kEngineTitle,
       0,
       0,
       {"ERROR: Audio device invalid."},
       true,
       false,
       2},  // the hidden game window bears the engine title too
      {"missing audio extension entry, no display",
       {"c1.qha", "c2.qha", "arch.qha"},
       [](const fs::path& folder, test::ProcessOptions& options) {
         switchOn(folder, options, "QH_TEST_MISSING_AL_ENTRY", "alIsFilter");
       },
       nullptr,
       false,
       nullptr,
       0,
       0,
       {"ERROR: Audio device invalid.", kAudioBox},
       true,
       false},
      {"interrupted while the sample loads",
       {"c1.qha", "c2.qha", "arch.qha"},
       noPreparation,
       "Quillhaven has begun.",
       true,
       nullptr,
       0,
       0,
       {"Quillhaven has begun."}},
  };
  return cases;
}

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public testing::TestWithParam<StartupCase> {};

// Copies the executable, Quillhaven.ini and `archives` into `folder`; the
// options run it there with user folders of its own and OpenAL's null driver.
test::ProcessOptions prepareRun(const fs::path& folder, const std::vector<const char*>& archives) {
  const fs::path appFolder = fs::path(QH_EXECUTABLE_PATH).parent_path();
  fs::copy_file(QH_EXECUTABLE_PATH, folder / "quillhaven");
  fs::copy_file(appFolder / "Quillhaven.ini", folder / "Quillhaven.ini");
  for (const char* archive : archives) fs::copy_file(appFolder / archive, folder / archive);
  fs::create_directories(folder / "home" / "data");
  test::ProcessOptions options;
  options.workingDir = folder;
  options.timeout = std::chrono::seconds(60);
  options.environment = {{"HOME", (folder / "home").string()},
                         {"XDG_DATA_HOME", (folder / "home" / "data").string()},
                         {"ALSOFT_DRIVERS", "null"}};
  return options;
}

TEST_P(Startup, EndsAsExpected) {
  const StartupCase& c = GetParam();
  test::TempFolder folder;
  const fs::path executable = folder.path() / "quillhaven";
  test::ProcessOptions options = prepareRun(folder.path(), c.archives);
  if (!c.display) options.environment.emplace_back("DISPLAY", std::nullopt);
  c.prepare(folder.path(), options);
  if (c.signalAfter) options.signalAfter = c.signalAfter;

  std::optional<test::MessageBoxDismisser> dismisser;
  if (c.boxTitle) dismisser.emplace(c.boxTitle);
  const test::ProcessResult result = test::runProcess(executable.string(), {}, options);
  const std::string& out = result.output;

  EXPECT_FALSE(result.timedOut) << out;
  EXPECT_EQ(result.exitCode, c.exitCode) << out;
  EXPECT_EQ(result.endSignal, c.endSignal) << out;
  EXPECT_EQ(out.rfind(kBanner, 0), 0u) << out;
  std::size_t from = 0;
  for (const std::string& expected : c.expected) {
    const std::size_t at = out.find(expected, from);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << expected << "\n" << out;
    from = at + expected.size();
  }
  const std::string ending = std::string(kCompleted) + "\n";
  const bool completed = out.size() >= ending.size() &&
                         out.compare(out.size() - ending.size(), ending.size(), ending) == 0;
  EXPECT_EQ(completed, c.completes) << out;
  if (c.clean) {
    for (const char* unwanted : {"WARNING", "ERROR", " left open", "Validation", "panic"})
      EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
  }
  if (dismisser) {
    EXPECT_TRUE(dismisser->watching());
    EXPECT_EQ(dismisser->dismissed(), c.titled) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Startup, testing::ValuesIn(startupCases()),
                         [](const testing::TestParamInfo<StartupCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A patch archive is outside input: a Script in it that is a precompiled Lua
// chunk is refused unread, with its name, and the game goes on without it.
// Lua checks no precompiled chunk: a sound one would run (its print would
// show), and loading the damaged one (tests/fixtures/damaged-chunks) takes
// Lua about a minute and 4 GB, past the run's bound.
TEST(PatchedScripts, APrecompiledScriptIsRefusedUnread) {
  const std::vector<std::uint8_t> damaged =
      test::readFileBytes(fs::path(QH_SOURCE_DIR) / "tests/fixtures/damaged-chunks/slow.lua");
  const std::pair<const char*, std::string> chunks[] = {
      {"sound", test::precompiledChunk("print('precompiled main ran')")},
      {"damaged", std::string(damaged.begin(), damaged.end())}};
  constexpr const char* kRefusal =
      "[main]: not loaded: a precompiled Lua chunk (Scripts are taken as source text only)\n";
  for (const auto& [name, chunk] : chunks) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(chunk.starts_with("\x1bLua"));
    test::TempFolder folder;
    test::ProcessOptions options = prepareRun(folder.path(), {"c1.qha", "c2.qha", "arch.qha"});
    writeScriptArchive(folder.path() / "p2.qha", "scripts/main", chunk);
    options.signalAfter = kRefusal;
    options.timeout = std::chrono::seconds(30);
    const test::ProcessResult result =
        test::runProcess((folder.path() / "quillhaven").string(), {}, options);
    const std::string& out = result.output;
    EXPECT_FALSE(result.timedOut) << out;
    EXPECT_EQ(result.exitCode, 0) << out;
    EXPECT_NE(out.find(std::string("Quillhaven has begun.")), std::string::npos) << out;
    EXPECT_NE(out.find(kRefusal), std::string::npos) << out;
    EXPECT_EQ(out.find("precompiled main ran"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(std::string(kCompleted) + "\n")) << out;
  }
}

// The window system failing under the game, on an Xvfb of the test's own:
// the server goes away, or the game's window is destroyed from outside (as
// `xdotool windowclose` does, where a window manager's close would ask), once
// the first frame is drawn or during start-up, right after the window was
// made. Each ends the process with 1 and the failure's message, neither hung
// nor crashed: after an orderly end, or cut off at once.
struct WindowSystemFailure {
  const char* name;
  const char* after;  // the failure comes once this is printed
  bool serverGoes;    // else the window is destroyed
  const char* message;
};

void PrintTo(const WindowSystemFailure& c, std::ostream* os) { *os << c.name; }

class WindowSystemFailures : public testing::TestWithParam<WindowSystemFailure> {};

long long inMs(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

TEST_P(WindowSystemFailures, EndTheProcessInBound) {
  const WindowSystemFailure& c = GetParam();
  test::OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  test::TempFolder folder;
  test::ProcessOptions options = prepareRun(folder.path(), {"c1.qha", "c2.qha", "arch.qha"});
  options.environment.emplace_back("DISPLAY", xvfb.display());
  options.signalAfter = c.after;
  options.whenMarked = [&] {
    if (c.serverGoes) {
      xvfb.end();
      return;
    }
    test::ProcessOptions tool;
    tool.environment = {{"DISPLAY", xvfb.display()}};
    tool.timeout = std::chrono::seconds(20);
    const test::ProcessResult closed = test::runProcess(
        "/usr/bin/xdotool", {"search", "--sync", "--name", "Quillhaven", "windowclose"}, tool);
    EXPECT_EQ(closed.exitCode, 0) << closed.output;
  };
  options.signal = 0;  // nothing more than the failure
  // Kills only a hung process; the bound is checked below.
  options.timeoutAfterMark = std::chrono::seconds(10);
  const test::ProcessResult result =
      test::runProcess((folder.path() / "quillhaven").string(), {}, options);
  const std::string& out = result.output;

  EXPECT_FALSE(result.timedOut) << out;
  // The process is gone 2 s after the failure at the latest (the engine cuts
  // its end off there). The failure happens while the test makes it: the
  // server's exit, or xdotool's run (a process of the test's own, started
  // and connected first). Counted from the mark, that run comes on top.
  constexpr auto kEndAfterFailure = std::chrono::seconds(2);
  ASSERT_TRUE(result.endedAfterMark);
  EXPECT_LE(*result.endedAfterMark, kEndAfterFailure + result.whenMarkedTook)
      << "made in " << inMs(result.whenMarkedTook) << " ms, ended " << inMs(*result.endedAfterMark)
      << " ms after the mark\n"
      << out;
  EXPECT_EQ(result.endSignal, 0) << out;
  EXPECT_EQ(result.exitCode, 1) << out;
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  // The last line: the orderly end's, or the message of an end cut off.
  ASSERT_FALSE(out.empty());
  const std::size_t lastLine = out.rfind('\n', out.size() - 2);
  const std::string last = out.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  EXPECT_TRUE(last == "Quillhaven has completed.\n" || last.rfind("ERROR: ", 0) == 0) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSystemFailures,
    testing::Values(WindowSystemFailure{"ServerGoesWhileTheGameRuns", kFirstFrame, true,
                                        "ERROR: Display connection lost\n"},
                    WindowSystemFailure{"ServerGoesDuringStartUp", "Window created with SDL", true,
                                        "ERROR: Display connection lost\n"},
                    WindowSystemFailure{"WindowDestroyedWhileTheGameRuns", kFirstFrame, false,
                                        "ERROR: Window system error: BadWindow"},
                    WindowSystemFailure{"WindowDestroyedDuringStartUp", "Window created with SDL",
                                        false, "ERROR: Window system error: BadWindow"}),
    [](const testing::TestParamInfo<WindowSystemFailure>& info) { return info.param.name; });

// SIGINT sent to the running sample at points spread over its frames (the
// main thread asleep, between its pump and its sleep, or busy; the signal on
// whichever thread the system picks): the game ends in order each time, its
// last line the orderly end's. A signal that did not wake the main loop would
// wait for its next pump, seconds later; the bound here only a hang reaches.
TEST(StopSignal, EndsTheRunningGameInOrderWhereverItLands) {
  test::TempFolder folder;
  test::ProcessOptions options = prepareRun(folder.path(), {"c1.qha", "c2.qha", "arch.qha"});
  options.signalAfter = kFirstFrame;
  options.timeoutAfterMark = std::chrono::seconds(20);
  for (const int offsetUs : {0, 3100, 6700, 10300, 14900}) {
    SCOPED_TRACE(testing::Message() << "SIGINT " << offsetUs << " us after the first frame");
    options.whenMarked = [offsetUs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100) +
                                  std::chrono::microseconds(offsetUs));
    };
    const test::ProcessResult result =
        test::runProcess((folder.path() / "quillhaven").string(), {}, options);
    const std::string& out = result.output;
    EXPECT_FALSE(result.timedOut) << out;
    EXPECT_EQ(result.endSignal, 0) << out;
    EXPECT_EQ(result.exitCode, 0) << out;
    const std::string ending = std::string(kCompleted) + "\n";
    EXPECT_TRUE(out.size() >= ending.size() &&
                out.compare(out.size() - ending.size(), ending.size(), ending) == 0)
        << out;
  }
}

}  // namespace
}  // namespace qh
