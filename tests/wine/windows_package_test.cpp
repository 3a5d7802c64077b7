// Shows windows on the display
//
// The package command (scripts/package-windows.sh) as the README gives it,
// on the sample: the folder holds what a player needs and nothing more, its
// executable is a GUI program whose resources hold the sample's version
// texts, an icon and the manifest, and the zip, unpacked into an empty
// folder, runs the game under Wine from that folder alone, to its first
// frame and to its orderly end on WM_CLOSE.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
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
  const fs::path exe = output.path() / "sample-windows" / "quillhaven.exe";

  // No console window opens with the game; the resources are there.
  const test::ProcessResult headers =
      test::runProcess("/usr/bin/x86_64-w64-mingw32-objdump", {"-p", "-h", exe.string()});
  EXPECT_NE(headers.output.find("(Windows GUI)"), std::string::npos) << headers.output;
  EXPECT_NE(headers.output.find(" .rsrc "), std::string::npos) << headers.output;
  // As Windows reads them for Explorer: the version through
  // GetFileVersionInfoW, the icon and the manifest through the resource calls.
  std::string windowsExe = "Z:" + exe.string();
  std::replace(windowsExe.begin(), windowsExe.end(), '/', '\\');
  test::ProcessOptions probing;
  probing.timeout = std::chrono::seconds(120);
  const test::ProcessResult read =
      test::runUnderWine(test::treePrefix(), test::kWin32Probe, {"resources", windowsExe}, probing);
  ASSERT_EQ(read.exitCode, 0) << read.output;
  std::map<std::string, std::string> values;
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(0, tab), value = line.substr(tab + 1);
    if (name == "version") {
      const std::size_t second = value.find('\t');
      name = value.substr(0, second);
      value = second == std::string::npos ? "" : value.substr(second + 1);
    }
    values[name] = value;
  }
  const std::map<std::string, std::string> expectedTexts = {
      {"ProductName", "Quillhaven Sample"},
      {"FileDescription", "Quillhaven Sample"},
      {"CompanyName", "Tolvane"},
      {"LegalCopyright", "\u00a9 2026 Tolvane"},
      {"ProductVersion", "1.0"},
      {"FileVersion", "1.0"},
      {"OriginalFilename", "quillhaven.exe"},
      {"fileversion", "1.0.0.0"},
      {"productversion", "1.0.0.0"},
      {"icons", "1"}};
  for (const auto& [name, text] : expectedTexts)
    EXPECT_EQ(values[name], text) << name << "\n" << read.output;
  const std::string& manifest = values["manifest"];
  for (const char* setting :
       {">true</longPathAware>", ">UTF-8</activeCodePage>", ">PerMonitorV2</dpiAwareness>",
        "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting << "\n" << read.output;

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
