// Shows windows on the display
//
// The Linux kit as scripts/make-kits.sh makes it from this tree, unpacked
// into an empty folder and used inside a mount namespace where this
// machine's library prefix (/opt/quillhaven-deps) is hidden under an empty
// folder: its packer ships the starter for Linux, and the player's tar.gz,
// unpacked into another empty folder, runs the starter there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/outside_folder.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::fileBytes;
using test::filesUnder;
using test::OutsideFolder;

// The libraries a Debian 12 player's system has (its C and C++ runtimes,
// and the compression, font, picture and sound libraries a desktop installs).
bool isPlayerSystemLibrary(const std::string& name) {
  static const std::regex system(
      "(ld-linux-x86-64|libc|libm|libdl|librt|libpthread|libstdc\\+\\+|libgcc_s|libz|liblz4|"
      "libbz2|libfreetype|libpng16|libbrotlidec|libbrotlicommon|libogg|libopus)\\.so.*");
  return std::regex_match(name, system);
}

TEST(LinuxKit, ItsPackerShipsTheStarterThatRunsWithoutThisMachinesLibraries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer tree's engine loads the sanitizer's runtime, which no player has: "
                  "kits are made from the plain tree, where this test runs";
#endif
  OutsideFolder kits;
  test::ProcessOptions making;
  making.timeout = std::chrono::minutes(20);
  making.environment = {{"QH_LINUX_TREE", QH_BINARY_DIR}};
  const test::ProcessResult made =
      test::runProcess("/bin/bash",
                       {(fs::path(QH_SOURCE_DIR) / "scripts" / "make-kits.sh").string(), "--linux",
                        kits.path().string()},
                       making);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path kit = kits.path() / "quillhaven-kit-linux.tar.gz";
  ASSERT_TRUE(fs::exists(kit)) << made.output;

  OutsideFolder unpacked, shipped, played, empty, home;
  ASSERT_EQ(
      test::runProcess("/bin/tar", {"-xzf", kit.string(), "-C", unpacked.path().string()}).exitCode,
      0);
  const fs::path kitFolder = unpacked.path() / "quillhaven-kit-linux";
  for (const char* name :
       {"quillhaven", "qhpack", "c1.qha", "c2.qha", "libSDL3.so.0", "libopenal.so.1", "README.txt",
        "docs/README.md", "docs/packer.md", "hello/project.json", "hello/scripts/main.lua"})
    EXPECT_TRUE(fs::exists(kitFolder / name)) << name;

  // Everything after the mount sees the prefix as an empty folder.
  const std::string script =
      "set -e\n"
      "mount --bind \"$EMPTY\" /opt/quillhaven-deps\n"
      "test -z \"$(ls -A /opt/quillhaven-deps)\"\n"
      "cd \"$KIT\"\n"
      "./qhpack --ship hello \"$SHIPPED\"\n"
      "tar -xzf \"$SHIPPED/hello-linux.tar.gz\" -C \"$PLAYED\"\n"
      "echo '@@ldd'\n"
      "ldd \"$PLAYED/hello-linux/quillhaven\"\n"
      "echo '@@game'\n"
      "cd \"$PLAYED/hello-linux\"\n"
      "./quillhaven\n";
  test::ProcessOptions options;
  options.timeout = std::chrono::minutes(3);
  options.environment = {
      {"EMPTY", empty.path().string()},     {"KIT", kitFolder.string()},
      {"SHIPPED", shipped.path().string()}, {"PLAYED", played.path().string()},
      {"ALSOFT_DRIVERS", "null"},           {"XDG_DATA_HOME", home.path().string()}};
  const test::ProcessResult run =
      test::runProcess("/usr/bin/unshare", {"-m", "/bin/bash", "-c", script}, options);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // The starter ran to its end, printing the guide's lines in order.
  const std::size_t game = run.output.find("@@game");
  ASSERT_NE(game, std::string::npos) << run.output;
  std::size_t at = game;
  for (const char* line : {"Quillhaven has begun.", "Hello, Quillhaven!",
                           "Goodbye after 60 frames.", "Quillhaven has completed."}) {
    at = run.output.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << run.output;
  }

  // Each library is found beside the engine or among the player's own.
  const fs::path folder = played.path() / "hello-linux";
  std::istringstream ldd(
      run.output.substr(run.output.find("@@ldd"), game - run.output.find("@@ldd")));
  const std::regex resolved("\\s*(\\S+) => (.*) \\(0x[0-9a-f]+\\)");
  int seen = 0;
  for (std::string line; std::getline(ldd, line);) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    std::smatch match;
    if (!std::regex_match(line, match, resolved)) continue;
    ++seen;
    const fs::path path = match[2].str();
    EXPECT_TRUE(path.parent_path() == folder || isPlayerSystemLibrary(match[1].str())) << line;
  }
  EXPECT_GT(seen, 4);

  // The folder holds what a player needs, and no path of this machine: the
  // libraries' prefix and their build folder are both named quillhaven-deps.
  const std::set<std::string> expected = {"quillhaven",       "libSDL3.so.0",     "libopenal.so.1",
                                          "libjsoncpp.so.25", "libopusfile.so.0", "c1.qha",
                                          "c2.qha",           "arch.qha",         "Quillhaven.ini"};
  EXPECT_EQ(filesUnder(folder), expected);
  EXPECT_EQ(filesUnder(shipped.path() / "hello-linux"), expected);
  for (const std::string& name : expected) {
    const std::string bytes = fileBytes(folder / name);
    for (const std::string& machinePath :
         {std::string(QH_SOURCE_DIR), std::string(QH_BINARY_DIR), std::string("quillhaven-deps")})
      EXPECT_EQ(bytes.find(machinePath), std::string::npos) << name << " holds " << machinePath;
  }
  std::cout << "kit: " << fs::file_size(kit)
            << " bytes; player's tar.gz: " << fs::file_size(shipped.path() / "hello-linux.tar.gz")
            << " bytes\n";
}

}  // namespace
}  // namespace qh
