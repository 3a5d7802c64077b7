// Shows windows on the display
//
// qhpack --run and --run --watch with the real packer and engine on this
// display: the packer finds the engine in the build tree (build/app/ beside
// build/tools/), stages its run folder under TMPDIR (a folder of the test's
// own) and starts the game there; the window is closed as a player closes it
// (WM_DELETE_WINDOW).

#include <gtest/gtest.h>

#include "tests/support/message_box_dismisser.h"
#include "tests/support/qhpack_run_scenario.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

QH_QHPACK_CHILD_ACTION

test::QhpackRunner linuxRunner() {
  test::QhpackRunner runner;
  runner.command = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {QH_PACKER_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  };
  runner.closeWindow = [] {
    test::MessageBoxDismisser closer(test::kWatchedTitle);
    ASSERT_TRUE(closer.watching());
    for (int i = 0; i < 200 && closer.dismissed() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(closer.dismissed(), 0);
  };
  return runner;
}

TEST(QhpackRun, RunsTheGameFromARunFolderOfItsOwnAndEndsWithIt) {
  {
    SCOPED_TRACE("a game that ends itself");
    test::TempFolder folder;
    test::runEndsWithTheGame(linuxRunner(), folder.path());
    // The run folder is outside the project: the project holds only its sources.
    EXPECT_FALSE(fs::exists(folder.path() / "watched" / "arch.qha"));
    EXPECT_FALSE(fs::is_empty(folder.path() / "tmp" / "qhpack-run"));
  }
  {
    SCOPED_TRACE("a project the packer refuses");
    test::TempFolder folder;
    test::runOfARefusedProjectStartsNoGame(linuxRunner(), folder.path());
  }
}

TEST(QhpackRun, WatchFollowsSavesKeepsTheGameOnARefusalAndEndsWithTheWindow) {
  test::TempFolder folder;
  test::watchFollowsTheAuthorsSaves(linuxRunner(), folder.path());
}

}  // namespace
}  // namespace qh
