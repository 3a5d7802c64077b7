// Shows windows on the display
//
// The guide's whole-game examples, taken from the documents as an author
// would copy them: every fenced block whose opening line names a file
// ("```lua hello/scripts/main.lua") is written there, the folder holding
// project.json is packed with qhpack as arch.qha (or as the block marked
// "```sh pack" says), and the real executable runs beside the core archives. What the block marked
// "```text output" shows must be printed, line by line in that order. The binary files a
// document only describes (pictures, sounds) come from guide_files/DOCUMENT/ beside this file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

struct GuideGame {
  std::vector<std::pair<std::string, std::string>> files;  // path, text
  std::vector<std::string> output;                         // lines to find in order
  std::vector<std::string> packArguments;                  // empty: the default
};

// The blocks of one document; a block's info string is "LANGUAGE PATH".
GuideGame readGuideGame(const fs::path& document) {
  GuideGame game;
  std::ifstream file(document);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("```", 0) != 0) continue;
    std::istringstream info(line.substr(3));
    std::string language, path;
    info >> language >> path;
    std::string text;
    while (std::getline(file, line) && line.rfind("```", 0) != 0) text += line + "\n";
    if (path == "pack") {
      std::istringstream words(text.substr(0, text.find('\n')));
      std::string word;
      words >> word;  // "qhpack"
      while (words >> word) game.packArguments.push_back(word);
    } else if (path == "output") {
      std::istringstream lines(text);
      for (std::string shown; std::getline(lines, shown);) game.output.push_back(shown);
    } else if (!path.empty()) {
      game.files.emplace_back(path, text);
    }
  }
  return game;
}

class GuideExample : public testing::TestWithParam<const char*> {};

TEST_P(GuideExample, PacksRunsAndPrintsWhatTheGuideSays) {
  const GuideGame game = readGuideGame(fs::path(QH_SOURCE_DIR) / GetParam());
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
  ASSERT_FALSE(projectFolder.empty()) << "no project.json in " << GetParam();
  const fs::path binaries =
      fs::path(QH_SOURCE_DIR) / "tests/engine/app/guide_files" / fs::path(GetParam()).stem();
  if (fs::exists(binaries)) fs::copy(binaries, folder.path(), fs::copy_options::recursive);
  std::vector<std::string> packArguments = game.packArguments;
  if (packArguments.empty()) packArguments = {"arch.qha", "--project", projectFolder.string()};
  const test::ProcessResult packed = test::runProcess(QH_PACKER_PATH, packArguments, folder.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  const fs::path appFolder = fs::path(QH_EXECUTABLE_PATH).parent_path();
  const fs::path executable = folder.path() / "quillhaven";
  fs::copy_file(QH_EXECUTABLE_PATH, executable);
  for (const char* archive : {"c1.qha", "c2.qha"})
    fs::copy_file(appFolder / archive, folder.path() / archive);
  fs::create_directories(folder.path() / "home" / "data");

  test::ProcessOptions options;
  options.workingDir = folder.path();
  options.timeout = std::chrono::seconds(60);
  options.environment = {{"HOME", (folder.path() / "home").string()},
                         {"XDG_DATA_HOME", (folder.path() / "home" / "data").string()},
                         {"ALSOFT_DRIVERS", "null"}};
  const test::ProcessResult result = test::runProcess(executable.string(), {}, options);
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

INSTANTIATE_TEST_SUITE_P(Documents, GuideExample,
                         testing::Values("docs/README.md", "docs/second-game.md",
                                         "docs/third-game.md"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace qh
