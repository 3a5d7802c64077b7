// qhpack --ship with an engine folder of the test's own (--engine): what the
// player's folder takes from it and from the project, for each system, and
// each refusal, which leaves no folder behind. The shipped folders running
// are the kit tests' (tests/engine/tools/, tests/wine/).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/outside_folder.h"
#include "tests/support/packer_folder.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// Ships a small project from a made-up engine folder and compares the resulting player's folder
// with an exact set of files. SetUp builds both inputs, the project in hello and the engine files
// in engine, and ship runs the packer on them for one system. Results land in out, as a folder
// named after project and system with an archive beside it. The refusal test calls pack directly,
// because its command lines are incomplete or contradictory on purpose, and then checks that no
// shipped folder exists.
class QhpackShip : public test::PackerFolderTest {
 protected:
  void SetUp() override {
    PackerFolderTest::SetUp();
    write("hello/project.json",
          R"({"name": "hello", "title": "Hello", "author": "Me", "year": "2026",
 "version": "1.0", "gameSize": [320, 180], "windowSize": [640, 360],
 "minWindowSize": [320, 180], "maxWindowSize": [-1, -1], "startScript": "main",
 "lockGameSize": true, "resizable": true, "schemas": [],
 "resources": {"Script": {"folder": "scripts", "names": []}}, "languages": [""]})");
    write("hello/scripts/main.lua", "function Self:Activated() endGame() end\n");
    // The core archives are the tree's (c2.qha's Shapers are baked for);
    // the programs and libraries are stand-ins, copied as they are.
    const fs::path app = fs::path(QH_EXECUTABLE_PATH).parent_path();
    // Create the folder before copying, as copy_file does not make missing parents.
    for (const char* core : {"c1.qha", "c2.qha"}) {
      fs::create_directories(folder.path() / "engine");
      fs::copy_file(app / core, folder.path() / "engine" / core);
    }
    for (const char* file : {"quillhaven.exe", "OpenAL32.dll", "quillhaven", "libSDL3.so.0",
                             "libopenal.so.1", "notes.txt"})
      write(fs::path("engine") / file, file);
  }
  test::ProcessResult ship(const std::string& system, std::vector<std::string> more = {}) {
    // Anything in more goes after the fixed arguments, so it can add options but not replace the
    // project or output folder.
    std::vector<std::string> args = {"--ship", "hello",    "out",   "--for",
                                     system,   "--engine", "engine"};
    args.insert(args.end(), more.begin(), more.end());
    return pack(args);
  }
};

TEST_F(QhpackShip, MakesEachSystemsFolderAndArchiveFromTheEngineFolder) {
  const struct {
    std::string system, archive;
    std::set<std::string> files;
  } cases[] = {
      {"windows",
       "hello-windows.zip",
       {"quillhaven.exe", "OpenAL32.dll", "c1.qha", "c2.qha", "arch.qha", "Quillhaven.ini"}},
      {"linux",
       "hello-linux.tar.gz",
       {"quillhaven", "libSDL3.so.0", "libopenal.so.1", "c1.qha", "c2.qha", "arch.qha",
        "Quillhaven.ini"}},
  };
  for (const auto& each : cases) {
    const test::ProcessResult result = ship(each.system);
    ASSERT_EQ(result.exitCode, 0) << each.system << "\n" << result.output;
    const fs::path shipped = folder.path() / "out" / ("hello-" + each.system);
    // Compares whole sets, so an extra file fails as much as a missing one. arch.qha and
    // Quillhaven.ini are not in the engine folder; shipping has to produce them.
    EXPECT_EQ(test::filesUnder(shipped), each.files) << each.system;
    // The project has no Quillhaven.ini yet, so this is the generated one, its codename being the
    // name in project.json.
    EXPECT_EQ(test::fileBytes(shipped / "Quillhaven.ini"),
              "# Beside the executable: which project of the archives to run.\n"
              "[project]\ncodename = hello\n");
    EXPECT_GT(fs::file_size(folder.path() / "out" / each.archive), 1000u) << each.system;
    EXPECT_NE(result.output.find("qhpack: shipped hello for " + each.system), std::string::npos)
        << result.output;
  }
  // The game's own configuration, and a second ship replacing the first.
  write("hello/Quillhaven.ini", "[project]\ncodename = hello\n[display]\nstartFullscreen = true\n");
  // Planted in the folder that the loop above shipped for linux. It must be gone afterwards: a
  // ship replaces the old folder instead of writing over it.
  write("out/hello-linux/stale.txt", "from before");
  ASSERT_EQ(ship("linux").exitCode, 0);
  EXPECT_EQ(test::fileBytes(folder.path() / "out" / "hello-linux" / "Quillhaven.ini"),
            "[project]\ncodename = hello\n[display]\nstartFullscreen = true\n");
  EXPECT_FALSE(fs::exists(folder.path() / "out" / "hello-linux" / "stale.txt"));
}

TEST_F(QhpackShip, RefusalsSayWhyAndShipNothing) {
  // Copied unchanged, so this project is still named hello although its folder is broken. That is
  // why the loop below looks for shipped folders under both names.
  write("broken/project.json", test::fileBytes(folder.path() / "hello" / "project.json"));
  write("broken/scripts/main.lua", "function Self:Activated( endGame() end\n");
  // The last case gives no --for, and the checks cover both systems, so the test does not depend
  // on which one is the default.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--ship", "hello", "out", "--for", "windows", "--engine", "nowhere"},
       "no windows engine files (quillhaven.exe, c1.qha, c2.qha) in 'nowhere'; a checkout makes "
       "them with `bash scripts/make-kits.sh`"},
      {{"--ship", "hello", "out", "--for", "linux", "--engine", "nowhere"},
       "no linux engine files (quillhaven, c1.qha, c2.qha) in 'nowhere'"},
      {{"--ship", "hello", "out", "--for", "macos"}, "--for takes windows or linux, not 'macos'"},
      {{"--ship", "hello", "out", "--project", "hello"}, "--ship packs its DIR: give no --project"},
      {{"--ship", "hello"}, "--ship takes a project folder and an output folder"},
      {{"--ship", "broken", "out", "--engine", "engine"},
       "qhpack: shipping stopped: the project did not pack"},
  };
  for (const auto& each : cases) {
    const test::ProcessResult result = pack(each.args);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(each.says), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "hello-windows")) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "hello-linux")) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "broken-linux")) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "broken-windows")) << result.output;
  }
}

}  // namespace
}  // namespace qh
