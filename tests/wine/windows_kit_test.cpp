// Shows windows on the display
//
// The Windows kit as scripts/make-kits.sh makes it from the Windows tree,
// unzipped into an empty folder outside the tree and used with a Wine prefix
// of its own, made fresh: its qhpack.exe ships the starter, and the player's
// zip, unzipped into another empty folder, runs the starter to its end. The
// zip holds what a player needs and nothing of this machine: no path of it,
// and an executable that imports only system DLLs or DLLs beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/outside_folder.h"
#include "tests/support/test_support.h"
#include "tests/wine/windows_game.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::fileBytes;
using test::filesUnder;
using test::OutsideFolder;

// The DLLs every 64-bit Windows has that the engine may import.
bool isWindowsSystemDll(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::set<std::string> system = {
      "kernel32.dll", "user32.dll",   "gdi32.dll",   "shell32.dll",  "ole32.dll",
      "oleaut32.dll", "advapi32.dll", "imm32.dll",   "setupapi.dll", "version.dll",
      "winmm.dll",    "msvcrt.dll",   "dwmapi.dll",  "cfgmgr32.dll", "hid.dll",
      "shlwapi.dll",  "uxtheme.dll",  "dinput8.dll", "xinput1_4.dll"};
  return system.contains(name) || name.starts_with("api-ms-win-");
}

TEST(WindowsKit, ItsPackerShipsTheStarterWhoseZipRunsFromAnEmptyFolder) {
  OutsideFolder kits;
  test::ProcessOptions making;
  making.timeout = std::chrono::minutes(20);
  making.environment = {{"QH_WINDOWS_TREE", test::kWindowsTree.string()}};
  const test::ProcessResult made =
      test::runProcess("/bin/bash",
                       {(fs::path(QH_SOURCE_DIR) / "scripts" / "make-kits.sh").string(),
                        "--windows", kits.path().string()},
                       making);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path kit = kits.path() / "quillhaven-kit-windows.zip";
  ASSERT_TRUE(fs::exists(kit)) << made.output;

  OutsideFolder unpacked, played, wine;
  ASSERT_EQ(test::runProcess("/usr/bin/unzip", {"-q", kit.string(), "-d", unpacked.path().string()})
                .exitCode,
            0);
  const fs::path kitFolder = unpacked.path() / "quillhaven-kit-windows";
  for (const char* name :
       {"quillhaven.exe", "qhpack.exe", "OpenAL32.dll", "c1.qha", "c2.qha", "README.txt",
        "docs/README.md", "docs/packer.md", "hello/project.json", "hello/scripts/main.lua"})
    EXPECT_TRUE(fs::exists(kitFolder / name)) << name;
  const std::string readme = fileBytes(kitFolder / "README.txt");
  for (const char* tool : {"glslc", "spirv-val", "opusenc"})
    EXPECT_NE(readme.find(tool), std::string::npos) << tool;

  // A prefix of its own, made on first use: nothing of the tree's.
  const test::WinePrefix prefix{wine.path() / "prefix", std::nullopt};
  test::ProcessOptions shipping;
  shipping.workingDir = kitFolder;
  shipping.timeout = std::chrono::minutes(3);
  const test::ProcessResult shipped =
      test::runUnderWine(prefix, kitFolder / "qhpack.exe", {"--ship", "hello", "play"}, shipping);
  ASSERT_EQ(shipped.exitCode, 0) << shipped.output;
  const fs::path zip = kitFolder / "play" / "hello-windows.zip";
  ASSERT_TRUE(fs::exists(zip)) << shipped.output;

  const test::ProcessResult unzipped =
      test::runProcess("/usr/bin/unzip", {"-q", zip.string(), "-d", played.path().string()});
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
  const std::set<std::string> files = {"quillhaven.exe", "OpenAL32.dll", "c1.qha",
                                       "c2.qha",         "arch.qha",     "Quillhaven.ini"};
  std::set<std::string> expected = {"hello-windows"};
  for (const std::string& name : files) expected.insert("hello-windows/" + name);
  ASSERT_EQ(filesUnder(played.path()), expected);
  const fs::path folder = played.path() / "hello-windows";

  // The starter, from the player's folder alone, prints the guide's lines
  // and ends itself in order.
  test::ProcessOptions options = test::windowsGameOptions(folder);
  const test::ProcessResult result = test::runWindowsGame(prefix, folder, options);
  test::expectCleanEnd(result);
  std::size_t at = 0;
  for (const char* line : {"Quillhaven has begun.", "Hello, Quillhaven!",
                           "Goodbye after 60 frames.", "Quillhaven has completed."}) {
    at = result.output.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << result.output;
  }

  // No path of this machine inside the player's files (the libraries' prefix
  // and their build folder are both named quillhaven-deps).
  for (const std::string& name : files) {
    const std::string bytes = fileBytes(folder / name);
    for (const std::string& machinePath :
         {std::string(QH_SOURCE_DIR), test::kWindowsTree.string(), std::string("quillhaven-deps")})
      EXPECT_EQ(bytes.find(machinePath), std::string::npos) << name << " holds " << machinePath;
  }
  // The executable imports system DLLs and the DLL beside it, nothing else.
  const fs::path imports = kits.path() / "imports.txt";
  ASSERT_EQ(std::system(("x86_64-w64-mingw32-objdump -p '" + (folder / "quillhaven.exe").string() +
                         "' > '" + imports.string() + "'")
                            .c_str()),
            0);
  std::istringstream table(fileBytes(imports));
  int dlls = 0;
  for (std::string line; std::getline(table, line);) {
    const std::size_t at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    const std::string dll = line.substr(at + 10);
    ++dlls;
    EXPECT_TRUE(isWindowsSystemDll(dll) || fs::exists(folder / dll)) << dll;
  }
  EXPECT_GT(dlls, 3);
  std::cout << "kit: " << fs::file_size(kit) << " bytes; player's zip: " << fs::file_size(zip)
            << " bytes\n";
}

}  // namespace
}  // namespace qh
