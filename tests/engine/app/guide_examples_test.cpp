// Shows windows on the display
//
// The guide's whole-game examples, taken from the documents as an author
// would copy them: every fenced block whose opening line names a file
// ("```lua hello/scripts/main.lua") is written there, the folder holding
// project.json is packed with qhpack as arch.qha (or as the block marked
// "```sh pack" says), and the real executable runs beside the core archives. What the block marked
// "```text output" shows must be printed, line by line in that order. The binary files a
// document only describes (pictures, sounds) come from guide_files/DOCUMENT/ beside this file.
//
// A document may hold several games, one a top folder ("sides/...", then "pointer/..."); the
// blocks without a folder (Quillhaven.ini, pack, output) belong to the game before them. A game
// shown without a Quillhaven.ini is run with its project's name as the codename. A block marked
// "```sh input" is a command that plays the player on the display: it runs once the game has
// printed the first line of its output. A block marked "```sh run" is a qhpack --run command
// (--watch too): the game is also run so, from the folder, and must print the same lines.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run_folder.h"
#include "tests/support/guide_games.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::GuideGame;
using test::readGuideGames;

// The project's "name", the codename that runs it.
std::string projectNameOf(const fs::path& projectJson) {
  std::ifstream file(projectJson);
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, file, &root, &errors) || !root["name"].isString()) return "";
  return root["name"].asString();
}

void expectGuideOutput(const GuideGame& game, const test::ProcessResult& result);

void packAndRunGuideGame(const GuideGame& game, const char* document) {
  ASSERT_FALSE(game.files.empty());
  ASSERT_FALSE(game.output.empty());

  test::TempFolder folder;
  fs::path projectFolder;
  for (const auto& [path, text] : game.files) {
    const fs::path target = folder.path() / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
    if (target.filename() == "project.json") projectFolder = target.parent_path();
  }
  ASSERT_FALSE(projectFolder.empty()) << "no project.json in " << document;
  if (!fs::exists(folder.path() / "Quillhaven.ini")) {
    const std::string codename = projectNameOf(projectFolder / "project.json");
    ASSERT_FALSE(codename.empty()) << "no project name in " << document;
    std::ofstream(folder.path() / "Quillhaven.ini") << "[project]\ncodename = " << codename << "\n";
  }
  const fs::path binaries =
      fs::path(QH_SOURCE_DIR) / "tests/engine/app/guide_files" / fs::path(document).stem();
  if (fs::exists(binaries)) fs::copy(binaries, folder.path(), fs::copy_options::recursive);
  std::vector<std::string> packArguments = game.packArguments;
  if (packArguments.empty()) packArguments = {"arch.qha", "--project", projectFolder.string()};
  const test::ProcessResult packed = test::runProcess(QH_PACKER_PATH, packArguments, folder.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  test::ProcessOptions options = test::prepareEngineRunFolder(folder.path());
  const fs::path executable = folder.path() / "quillhaven";
  if (!game.input.empty()) {
    options.signalAfter = game.output.front();
    options.whenMarked = [&] { EXPECT_TRUE(test::runDisplayCommand(game.input)) << game.input; };
    options.signal = 0;  // the game ends itself
  }
  expectGuideOutput(game, test::runProcess(executable.string(), {}, options));
  if (game.runArguments.empty()) return;
  // The same game through qhpack --run, its run folder under the test's own
  // temporary folder; the engine is the build tree's, beside the packer's.
  SCOPED_TRACE("qhpack --run");
  fs::create_directories(folder.path() / "tmp");
  options.environment.emplace_back("TMPDIR", (folder.path() / "tmp").string());
  expectGuideOutput(game, test::runProcess(QH_PACKER_PATH, game.runArguments, options));
}

void expectGuideOutput(const GuideGame& game, const test::ProcessResult& result) {
  const std::string& out = result.output;
  EXPECT_FALSE(result.timedOut) << out;
  EXPECT_EQ(result.exitCode, 0) << out;
  std::size_t from = 0;
  for (const std::string& expected : game.output) {
    const std::size_t at = out.find(expected, from);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << expected << "\n" << out;
    from = at + expected.size();
  }
  for (const char* unwanted : {"WARNING", "ERROR", "Validation"})
    EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
}

class GuideExample : public testing::TestWithParam<const char*> {};

TEST_P(GuideExample, PacksRunsAndPrintsWhatTheGuideSays) {
  const std::vector<GuideGame> games = readGuideGames(fs::path(QH_SOURCE_DIR) / GetParam());
  ASSERT_FALSE(games.empty());
  for (const GuideGame& game : games) {
    SCOPED_TRACE(game.folder);
    packAndRunGuideGame(game, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, GuideExample,
                         testing::Values("docs/README.md", "docs/second-game.md",
                                         "docs/third-game.md", "docs/lua/07-input.md",
                                         "docs/lua/09-save-data.md", "docs/lua/12-languages.md",
                                         "docs/lua/16-lore.md", "docs/lore-format.md"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace qh
