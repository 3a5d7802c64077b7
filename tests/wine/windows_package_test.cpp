// Shows windows on the display
//
// The package command (scripts/package-windows.sh) as the README gives it,
// on the sample: the folder holds what a player needs and nothing more, and
// the zip, unpacked into an empty folder, runs the game under Wine from that
// folder alone, to its first frame and to its orderly end on WM_CLOSE.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"
#include "tests/wine/windows_game.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).generic_string());
  return names;
}

TEST(WindowsPackage, ZipRunsTheSampleFromAnEmptyFolder) {
  test::TempFolder output;
  test::ProcessOptions packing;
  // Builds in the Windows tree, which is built already: little is left to do.
  packing.timeout = std::chrono::minutes(20);
  packing.environment = {{"QH_WINDOWS_TREE", test::kWindowsTree.string()}};
  const test::ProcessResult packed =
      test::runProcess("/bin/bash",
                       {(fs::path(QH_SOURCE_DIR) / "scripts" / "package-windows.sh").string(), "",
                        output.path().string()},
                       packing);
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  const std::set<std::string> shipped = {"quillhaven.exe", "OpenAL32.dll", "c1.qha",
                                         "c2.qha",         "arch.qha",     "Quillhaven.ini"};
  EXPECT_EQ(filesIn(output.path() / "sample-windows"), shipped);
  const fs::path zip = output.path() / "sample-windows.zip";
  ASSERT_TRUE(fs::exists(zip)) << packed.output;

  test::TempFolder unpacked;
  const test::ProcessResult unzipped =
      test::runProcess("/usr/bin/unzip", {"-q", zip.string(), "-d", unpacked.path().string()});
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
  std::set<std::string> expected = {"sample-windows"};
  for (const std::string& name : shipped) expected.insert("sample-windows/" + name);
  ASSERT_EQ(filesIn(unpacked.path()), expected);

  const fs::path game = unpacked.path() / "sample-windows";
  const test::WinePrefix prefix = test::treePrefix();
  test::ProcessOptions options = test::windowsGameOptions(game);
  options.signalAfter = "Sample game: first frame drawn.";
  options.whenMarked = [&] { test::closeWindowTitled(prefix, test::kEngineTitle); };
  const test::ProcessResult result = test::runWindowsGame(prefix, game, options);
  test::expectCleanEnd(result);
  EXPECT_NE(result.output.find("Sample game: first frame drawn."), std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace qh
