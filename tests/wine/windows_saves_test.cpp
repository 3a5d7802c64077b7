// Shows windows on the display
//
// Save data of the Windows build under Wine, in the user folder the engine
// takes from Windows (%APPDATA%\Quillhaven\saves, as SHGetFolderPathW gives
// it): a large save read back after a restart, for the prefix's user and for
// a user named outside ASCII, with the run's log beside it; a save made
// while another process holds its fresh file; and the save's file whole
// after the process is killed hard at many points of writing it.
//
// The game (tests/fixtures/projects/saves) loads the save "slot", prints what
// it found, then saves generation after generation of 16 MiB each, one after
// the other, until it is closed or killed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/wine/windows_game.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

const fs::path kSavesGame = fs::path(QH_BINARY_DIR) / "fixtures" / "saves.qha";
// 256 texts of 65528 bytes: what a generation holds, without the file's own bytes.
constexpr std::uintmax_t kGenerationBytes = 256 * 65528;

// A Windows path of the prefix's drive C: as a path of this machine.
fs::path unixPathOf(const test::WinePrefix& prefix, std::string windowsPath) {
  if (windowsPath.rfind("C:\\", 0) != 0) return {};
  std::replace(windowsPath.begin(), windowsPath.end(), '\\', '/');
  return prefix.folder / "drive_c" / windowsPath.substr(3);
}

// %APPDATA% of the prefix's user, as Win32 gives it to the engine (a
// Windows path).
std::string windowsAppDataOf(const test::WinePrefix& prefix) {
  test::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);  // the prefix may be made first
  const test::ProcessResult run =
      test::runUnderWine(prefix, test::kWin32Probe, {"appdata"}, options);
  const std::string line = run.output.substr(0, run.output.find('\n'));
  if (run.exitCode != 0 || line.rfind("appdata\t", 0) != 0) {
    ADD_FAILURE() << run.output;
    return {};
  }
  return line.substr(8);
}

// The same as a path of this machine.
fs::path appDataOf(const test::WinePrefix& prefix) {
  const std::string windowsPath = windowsAppDataOf(prefix);
  return windowsPath.empty() ? fs::path() : unixPathOf(prefix, windowsPath);
}

// What one run of the game printed about its saves.
struct SaveRun {
  test::ProcessResult result;
  std::string loaded;         // "success", "missing", "corrupt", ...
  int loadedGeneration = -1;  // with "success"
  bool whole = false;         // with "success": the data is the generation's
  int lastStarted = 0;        // the last "saving [N]"
  int lastSaved = 0;          // the last "saved [N] success"
};

SaveRun parseRun(test::ProcessResult result) {
  SaveRun run;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    int generation = 0;
    char word[32] = {};
    if (std::sscanf(line.c_str(), "loaded success [%d] %31s", &generation, word) == 2) {
      run.loaded = "success";
      run.loadedGeneration = generation;
      run.whole = std::string(word) == "whole";
    } else if (line.rfind("loaded ", 0) == 0) {
      run.loaded = line.substr(7);
    } else if (std::sscanf(line.c_str(), "saving [%d]", &generation) == 1) {
      run.lastStarted = generation;
    } else if (std::sscanf(line.c_str(), "saved [%d] success", &generation) == 1) {
      run.lastSaved = generation;
    }
  }
  run.result = std::move(result);
  return run;
}

// The saves game in `folder`, closed by WM_CLOSE once `closeAfter` is
// printed.
SaveRun runClosedAfter(const test::WinePrefix& prefix, const fs::path& folder,
                       const std::string& closeAfter) {
  test::ProcessOptions options = test::windowsGameOptions(folder);
  options.signalAfter = closeAfter;
  options.whenMarked = [&] { test::closeWindowTitled(prefix, test::kEngineTitle); };
  return parseRun(test::runWindowsGame(prefix, folder, options));
}

// A folder removed with everything in it when the test ends.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    if (!path.empty()) fs::remove_all(path);
  }
};

struct SaveUser {
  const char* name;
  test::WinePrefix (*prefix)();
  // The game itself in a folder of that user's, as a player unpacks a
  // download: the executable's own path outside ASCII too.
  bool gameInUserFolder;
};

void PrintTo(const SaveUser& user, std::ostream* os) { *os << user.name; }

class WindowsSaves : public testing::TestWithParam<SaveUser> {};

// Written into the user folder under %APPDATA%, whole on disk after an
// orderly end (the last save started is finished first), and read back by
// the next run.
TEST_P(WindowsSaves, AreReadBackAfterARestart) {
  const test::WinePrefix prefix = GetParam().prefix();
  const fs::path appData = appDataOf(prefix);
  ASSERT_FALSE(appData.empty());
  if (prefix.user) {
    EXPECT_EQ(appData.parent_path().parent_path().filename(), *prefix.user);
  }
  RemovedAtEnd userFolder{appData / "Quillhaven" / "saves"};
  fs::remove_all(userFolder.path);

  test::TempFolder temporary;
  RemovedAtEnd gameFolder;
  fs::path folder = temporary.path() / "game";
  if (GetParam().gameInUserFolder) {
    gameFolder.path = appData.parent_path().parent_path() / "Games" / "Zo\u00eb's game";
    folder = gameFolder.path;
    fs::remove_all(folder);
  }
  test::makeWindowsGameFolder(folder, kSavesGame, "saves");

  const SaveRun first = runClosedAfter(prefix, folder, "saved [1]");
  test::expectCleanEnd(first.result);
  EXPECT_EQ(first.loaded, "missing") << first.result.output;
  ASSERT_GE(first.lastStarted, 1) << first.result.output;
  const fs::path file = userFolder.path / "slot.qhs";
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_GT(fs::file_size(file), kGenerationBytes);
  EXPECT_FALSE(fs::exists(userFolder.path / "slot.qhs.tmp"));
  // The executable, linked for the GUI subsystem, wrote its log into the
  // pipe it was given; the same log is in the user folder for a bug report.
  std::ifstream logFile(userFolder.path / "log.txt", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(logFile)),
                        std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Quillhaven has begun."), std::string::npos) << log;
  EXPECT_NE(log.find("\nQuillhaven has completed.\n"), std::string::npos) << log;
  EXPECT_NE(first.result.output.find(log), std::string::npos) << "the log file:\n"
                                                              << log << "\nthe output:\n"
                                                              << first.result.output;

  const SaveRun second = runClosedAfter(prefix, folder, "loaded ");
  test::expectCleanEnd(second.result);
  EXPECT_EQ(second.loaded, "success") << second.result.output;
  EXPECT_EQ(second.loadedGeneration, first.lastStarted) << second.result.output;
  EXPECT_TRUE(second.whole) << second.result.output;
}

INSTANTIATE_TEST_SUITE_P(Users, WindowsSaves,
                         testing::Values(SaveUser{"PrefixUser", test::treePrefix, false},
                                         SaveUser{"UserNamedOutsideAscii", test::zoePrefix, true}),
                         [](const testing::TestParamInfo<SaveUser>& info) {
                           return std::string(info.param.name);
                         });

// A save's fresh file held by another process without any sharing for
// 300 ms, as an antivirus, an indexer or a cloud-sync client holds a file
// just written: the move that puts it in place fails meanwhile and is tried
// again, so the save succeeds; and throughout the hold the old save is
// whole, in its place or (moved aside as the backup) beside it.
TEST(WindowsSavesHeld, SucceedWhileTheFreshFileIsHeld) {
  const test::WinePrefix prefix = test::treePrefix();
  const std::string windowsAppData = windowsAppDataOf(prefix);
  ASSERT_FALSE(windowsAppData.empty());
  RemovedAtEnd userFolder{unixPathOf(prefix, windowsAppData) / "Quillhaven" / "saves"};
  fs::remove_all(userFolder.path);
  test::TempFolder folder;
  test::makeWindowsGameFolder(folder.path(), kSavesGame, "saves");
  const SaveRun first = runClosedAfter(prefix, folder.path(), "saved [1]");
  test::expectCleanEnd(first.result);
  const fs::path file = userFolder.path / "slot.qhs";
  ASSERT_TRUE(fs::exists(file));
  // Every generation's file is as long as every other's.
  const std::uintmax_t saveSize = fs::file_size(file);

  test::ProcessResult hold;
  int checks = 0, wholeChecks = 0;
  std::thread holder;
  test::ProcessOptions options = test::windowsGameOptions(folder.path());
  options.signalAfter = "saving [";
  options.whenMarked = [&] {
    holder = std::thread([&] {
      test::ProcessOptions holding;
      holding.timeout = std::chrono::seconds(120);
      holding.signalAfter = "held";
      holding.signal = 0;
      holding.whenMarked = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (std::chrono::steady_clock::now() < until) {
          std::error_code error;
          bool whole = false;
          for (const char* name : {"slot.qhs", "slot.qhsb"})
            whole = whole || fs::file_size(userFolder.path / name, error) == saveSize;
          ++checks;
          if (whole) ++wholeChecks;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      };
      hold = test::runUnderWine(
          prefix, test::kWin32Probe,
          {"hold", windowsAppData + "\\Quillhaven\\saves\\slot.qhs.tmp", "300", "60"}, holding);
      test::closeWindowTitled(prefix, test::kEngineTitle);
    });
  };
  options.signal = 0;
  const SaveRun second = parseRun(test::runWindowsGame(prefix, folder.path(), options));
  if (holder.joinable()) holder.join();
  test::expectCleanEnd(second.result);
  const std::string& out = second.result.output;
  ASSERT_EQ(hold.exitCode, 0) << "the fresh file was never free to hold\n" << hold.output;
  EXPECT_NE(hold.output.find("released"), std::string::npos) << hold.output;
  EXPECT_EQ(second.loaded, "success") << out;
  EXPECT_TRUE(second.whole) << out;
  EXPECT_GT(second.lastSaved, second.loadedGeneration) << out;
  EXPECT_EQ(out.find("Could not move"), std::string::npos) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("saved [", 0) == 0) {
      EXPECT_NE(line.find("] success"), std::string::npos) << line << "\n" << out;
    }
  }
  EXPECT_GT(checks, 5);
  EXPECT_EQ(wholeChecks, checks) << "the old save was missing or cut short while the new was held";

  const SaveRun third = runClosedAfter(prefix, folder.path(), "loaded ");
  test::expectCleanEnd(third.result);
  EXPECT_EQ(third.loaded, "success") << third.result.output;
  EXPECT_TRUE(third.whole) << third.result.output;
  EXPECT_GE(third.loadedGeneration, second.lastSaved) << third.result.output;
}

// Waits until `file` exists (or, with `present` false, no longer does); false
// when `limit` passes first.
bool waitForFile(const fs::path& file, bool present, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (fs::exists(file) != present) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Killed hard (SIGKILL to the Wine process, which ends it as TerminateProcess
// ends a Windows one) at points spread over the writing of a save, run after
// run: each next run loads a whole generation, no older than the last whose
// save was reported done and no newer than the last one started. (A kill
// ends the process, not the machine: what a power cut leaves on a disk is
// the file system's, and Wine's flush and rename are Linux's fsync and
// rename.)
TEST(WindowsSavesKilled, LeaveTheSaveWholeAtEveryPoint) {
  const test::WinePrefix prefix = test::treePrefix();
  const fs::path appData = appDataOf(prefix);
  ASSERT_FALSE(appData.empty());
  RemovedAtEnd userFolder{appData / "Quillhaven" / "saves"};
  fs::remove_all(userFolder.path);
  const fs::path newFile = userFolder.path / "slot.qhs.tmp";  // written beside the old one
  test::TempFolder folder;
  test::makeWindowsGameFolder(folder.path(), kSavesGame, "saves");

  // An orderly run first, watching its second save (the first to replace a
  // file, as every later one does): how long its new file is written before
  // it takes the old one's place.
  std::chrono::duration<double> writing{0};
  test::ProcessOptions watched = test::windowsGameOptions(folder.path());
  watched.signalAfter = "saving [2]";
  watched.whenMarked = [&] {
    if (waitForFile(newFile, true, std::chrono::seconds(10))) {
      const auto from = std::chrono::steady_clock::now();
      waitForFile(newFile, false, std::chrono::seconds(10));
      writing = std::chrono::steady_clock::now() - from;
    }
    test::closeWindowTitled(prefix, test::kEngineTitle);
  };
  const SaveRun first = parseRun(test::runWindowsGame(prefix, folder.path(), watched));
  test::expectCleanEnd(first.result);
  ASSERT_GT(writing.count(), 0) << "the new file was not seen\n" << first.result.output;
  int durable = first.lastStarted, started = first.lastStarted;

  constexpr int kKills = 8;
  int leftHalfWritten = 0;
  std::string kills;
  for (int kill = 0; kill <= kKills; ++kill) {
    SaveRun run;
    if (kill < kKills) {
      // Once the run's first save has begun its new file: from then to a
      // little past the time the writing took in the orderly run.
      const auto delay = writing * 1.2 * kill / (kKills - 1);
      test::ProcessOptions options = test::windowsGameOptions(folder.path());
      options.signalAfter = "saving [";
      options.whenMarked = [&newFile, delay] {
        waitForFile(newFile, true, std::chrono::seconds(10));
        std::this_thread::sleep_for(delay);
      };
      options.signal = SIGKILL;
      // A game the kill missed would save on until the test's time limit and
      // then into the next test's folder: it is ended, and the run failed.
      options.timeoutAfterMark = std::chrono::seconds(60);
      run = parseRun(test::runWindowsGame(prefix, folder.path(), options));
      EXPECT_FALSE(run.result.timedOut) << "the kill did not end the game";
      kills += " " + std::to_string(std::chrono::duration<double, std::milli>(delay).count());
    } else {
      run = runClosedAfter(prefix, folder.path(), "loaded ");
      test::expectCleanEnd(run.result);
    }
    const double writingMs = writing.count() * 1000;
    SCOPED_TRACE(testing::Message() << "run " << kill << " after kills at (ms)" << kills
                                    << "; the orderly run wrote for " << writingMs << " ms");
    const std::string& out = run.result.output;
    EXPECT_EQ(run.loaded, "success") << out;
    EXPECT_TRUE(run.whole) << out;
    EXPECT_GE(run.loadedGeneration, durable) << out;
    EXPECT_LE(run.loadedGeneration, started) << out;
    for (const char* unwanted : {"WARNING", "ERROR", "Validation", "VUID"})
      EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
    if (kill == kKills) break;
    EXPECT_EQ(run.result.endSignal, SIGKILL) << out;
    EXPECT_EQ(out.find("Quillhaven has completed."), std::string::npos) << out;
    ASSERT_GT(run.lastStarted, 0) << out;
    started = run.lastStarted;
    durable = std::max(run.loadedGeneration, run.lastSaved);
    // A kill that found the new file still being written left it behind;
    // it goes, so that the next run's is not taken for it.
    if (fs::remove(newFile)) ++leftHalfWritten;
  }
  // The first kill comes as soon as the new file is there: only a save that
  // went on to its end within the kill's own latency would escape it.
  RecordProperty("kills while a save was written", leftHalfWritten);
  EXPECT_GE(leftHalfWritten, 1) << "kills at (ms)" << kills;
}

}  // namespace
}  // namespace qh
