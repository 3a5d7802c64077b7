// Shows windows on the display
//
// qhpack.exe --run and --run --watch of the Windows tree under Wine: the
// packer finds quillhaven.exe and its DLLs in the tree's app/ beside its
// tools/, stages its run folder in the Windows user's temporary folder (in
// the prefix: Wine sets TEMP itself) and starts the game there; it asks the
// game to end, on a pack, by WM_CLOSE to its window, and the test closes the
// window as a player does (WM_CLOSE, from the Win32 probe). Wine gives
// Windows programs no console of their own here, so Ctrl+C is not tested
// under Wine (the console control handler is the Windows side's).

#include <gtest/gtest.h>

#include "tests/support/qhpack_run_scenario.h"
#include "tests/wine/windows_game.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

QH_QHPACK_CHILD_ACTION

// The run folders of the scenario's project ("watched-NUMBER"), in every
// user's temporary folder of the prefix (Wine's is C:\users\NAME\Temp).
void removeRunFolders() {
  std::error_code error;
  const fs::path users = test::treePrefix().folder / "drive_c" / "users";
  for (const auto& user : fs::directory_iterator(users, error))
    for (const fs::path& temporary : {user.path() / "Temp", user.path() / "AppData/Local/Temp"})
      for (const auto& run : fs::directory_iterator(temporary / "qhpack-run", error))
        if (run.path().filename().string().rfind("watched-", 0) == 0) fs::remove_all(run.path());
}

test::QhpackRunner wineRunner() {
  test::QhpackRunner runner;
  runner.command = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {test::kWineRun.string(), "--prefix",
                                        test::treePrefix().folder.string(),
                                        (test::kWindowsTree / "tools" / "qhpack.exe").string()};
    for (const std::string& argument : arguments)
      command.push_back(argument.rfind('/', 0) == 0 ? "Z:" + argument : argument);
    return command;
  };
  runner.closeWindow = [] { test::closeWindowTitled(test::treePrefix(), test::kWatchedTitle); };
  runner.gameStart = std::chrono::seconds(120);
  // Wine keeps its session's files under TMPDIR: a Wine started with another
  // one is not in the probe's session, which then sees none of its windows.
  runner.ownTemporaryFolder = false;
  return runner;
}

class WindowsQhpackRun : public testing::Test {
 protected:
  void SetUp() override { removeRunFolders(); }
  void TearDown() override { removeRunFolders(); }
};

TEST_F(WindowsQhpackRun, RunsTheGameFromARunFolderOfItsOwnAndEndsWithIt) {
  {
    SCOPED_TRACE("a game that ends itself");
    test::TempFolder folder;
    test::runEndsWithTheGame(wineRunner(), folder.path());
  }
  {
    SCOPED_TRACE("a project the packer refuses");
    test::TempFolder folder;
    test::runOfARefusedProjectStartsNoGame(wineRunner(), folder.path());
  }
}

TEST_F(WindowsQhpackRun, WatchFollowsSavesKeepsTheGameOnARefusalAndEndsWithTheWindow) {
  test::TempFolder folder;
  test::watchFollowsTheAuthorsSaves(wineRunner(), folder.path());
}

}  // namespace
}  // namespace qh
