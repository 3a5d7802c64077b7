// Statements of the author's guide (docs/) that a new author needs and the
// guide once left out or got wrong: each must be on its page, and where the
// test can see the thing itself (the packer's listing, the built-in Shapers'
// sources, what the Windows packing adds, the sample's folder), the page must
// say what is so. The statements the engine itself shows (a Lore speaker's
// colon) are whole games of the guide, run by guide_examples_test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string page(const std::string& name) {
  return readText(fs::path(QH_SOURCE_DIR) / "docs" / name);
}

// The page's words with every run of blanks and line ends as one blank, so
// that a statement is found wherever the page's lines break it.
std::string flowing(const std::string& text) {
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

void expectSays(const std::string& name, const std::string& statement) {
  EXPECT_NE(flowing(page(name)).find(flowing(statement)), std::string::npos)
      << name << " does not say: " << statement;
}

// The fenced blocks of a page by their info string's second word (a path,
// or a word such as "listing"), each block's text.
std::map<std::string, std::string> blocksOf(const std::string& text) {
  std::map<std::string, std::string> blocks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) != 0) continue;
    std::istringstream info(line.substr(3));
    std::string language, name, body;
    info >> language >> name;
    while (std::getline(lines, line) && line.rfind("```", 0) != 0) body += line + "\n";
    if (!name.empty()) blocks[name] = body;
  }
  return blocks;
}

// A listing's entries: each entry's number and what follows its size (the
// name's further lines included). Sizes differ with the tools and fonts of
// the machine; numbers come from the names alone.
std::vector<std::string> listedEntries(const std::string& listing) {
  std::vector<std::string> entries;
  const std::regex entryLine("^([0-9]+) [0-9]+ (.*)$");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (std::regex_match(line, parts, entryLine))
      entries.push_back(parts[1].str() + " " + parts[2].str());
    else if (!entries.empty())
      entries.back() += "\n" + line;
  }
  return entries;
}

// The page's example project, packed with a font given by --font and
// listed with the project: every entry is named (the font too, as the
// project names it), and the listing is the one the page shows, a Painter's
// name over several lines included.
TEST(Guide, PackerListingNamesEveryEntryAsThePageShows) {
  const std::string packer = page("packer.md");
  expectSays("packer.md",
             "each line also gives the entry's kind and name as that project names it, a font "
             "given with `--font NAME FILE` that the Font section lists included");
  const std::map<std::string, std::string> blocks = blocksOf(packer);
  ASSERT_TRUE(blocks.contains("listing"));
  test::TempFolder folder;
  int files = 0;
  for (const auto& [name, text] : blocks) {
    if (name.rfind("shine/", 0) != 0) continue;
    fs::create_directories((folder.path() / name).parent_path());
    std::ofstream(folder.path() / name, std::ios::binary) << text;
    ++files;
  }
  ASSERT_EQ(files, 3);
  const test::ProcessResult packed = test::runProcess(
      QH_PACKER_PATH, {"arch.qha", "--project", "shine", "--font", "DejaVuSans", QH_DEJAVU_SANS},
      folder.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  const test::ProcessResult listed =
      test::runProcess(QH_PACKER_PATH, {"--list", "arch.qha", "--project", "shine"}, folder.path());
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(listed.output.find("unknown"), std::string::npos) << listed.output;
  const std::vector<std::string> shown = listedEntries(blocks.at("listing"));
  EXPECT_EQ(listedEntries(listed.output), shown) << listed.output;
  // The kinds the statement is about are all there.
  for (const char* kind : {" Font DejaVuSans", " Painter glow{", " Script main"})
    EXPECT_NE(blocks.at("listing").find(kind), std::string::npos) << kind;
}

// Where the sample's source is: the folder the build packs the sample from.
TEST(Guide, SaysWhereTheSamplesSourceIs) {
  expectSays("README.md", "is packed from its source in `samples/arch/` of the checkout");
  EXPECT_TRUE(fs::exists(fs::path(QH_SOURCE_DIR) / "samples/arch/project.json"));
  EXPECT_NE(readText(fs::path(QH_SOURCE_DIR) / "assets/CMakeLists.txt")
                .find("qh_pack_game(${CMAKE_BINARY_DIR}/app ${CMAKE_SOURCE_DIR}/samples/arch"),
            std::string::npos);
}

// What the frame loop does when the machine cannot keep up.
TEST(Guide, SaysThatDrawsAreSkippedNotUpdates) {
  expectSays("README.md", "a machine that cannot keep up skips draws, not updates");
  expectSays("lua/01-window-and-frames.md",
             "are updated without being drawn until the game is back on time. `Update` keeps its "
             "60 a second, `Draw` runs less often");
  expectSays("lua/01-window-and-frames.md",
             "An update that alone takes longer than a frame (more than 1/60 s of work in "
             "`Update`s) cannot be kept to the clock: the game then runs slower than real time");
}

// Which inputs the built-in Shapers hand a Painter, as their sources declare
// them: the texture coordinate at location 0 from the texture Shapers,
// nothing from the solid ones.
TEST(Guide, SaysWhatEachBuiltInShaperHandsAPainter) {
  const fs::path programs = fs::path(QH_SOURCE_DIR) / "assets/core/programs";
  const std::regex output("layout\\(location = ([0-9]+)\\) out (\\w+) ");
  for (const auto& [shaper, handed] :
       std::vector<std::pair<std::string, std::string>>{{"Texture2D", "0 vec2"},
                                                        {"PointsTexture2D", "0 vec2"},
                                                        {"Solid2D", ""},
                                                        {"Points2D", ""}}) {
    SCOPED_TRACE(shaper);
    const std::string source = readText(programs / (shaper + ".vert"));
    ASSERT_FALSE(source.empty());
    std::string outputs;
    for (std::sregex_iterator it(source.begin(), source.end(), output), end; it != end; ++it)
      outputs += (outputs.empty() ? "" : ", ") + (*it)[1].str() + " " + (*it)[2].str();
    EXPECT_EQ(outputs, handed);
  }
  // Every built-in Shaper is in the table.
  int shapers = 0;
  for (const fs::directory_entry& file : fs::directory_iterator(programs))
    shapers += file.path().extension() == ".vert";
  EXPECT_EQ(shapers, 4);
  expectSays("lua/03-programs-and-values.md",
             "| `*Texture2D`, `*PointsTexture2D` | the texture coordinate, `vec2` at location 0 |");
  expectSays("lua/03-programs-and-values.md",
             "| `*Solid2D`, `*Points2D` | nothing: a Painter for them declares no `in` variable");
}

TEST(Guide, SaysWhichColonEndsALoreSpeaker) {
  expectSays("lore-format.md",
             "In `SPEAKER: TEXT` the speaker ends at the first colon followed by a blank (`: `)");
  expectSays(
      "lore-format.md",
      "So `next: Return or Fire: go on` is the speaker `next` saying `Return or Fire: go on`");
}

TEST(Guide, SaysThatPainterValuesAreTakenPerDraw) {
  expectSays("lua/03-programs-and-values.md",
             "Values are taken per draw: each draw uses them as they are when it is made");
}

// Saves on Windows go where SDL's preference folder for the engine's name
// and the codename is.
TEST(Guide, SaysWhereSavesGoOnWindows) {
  EXPECT_NE(readText(fs::path(QH_SOURCE_DIR) / "app/engine_main.cpp")
                .find("SDL_GetPrefPath(\"Quillhaven\", application)"),
            std::string::npos);
  expectSays("README.md", "on Windows to `%APPDATA%\\Quillhaven\\CODENAME\\`");
  expectSays("lua/09-save-data.md", "on Windows `%APPDATA%\\Quillhaven\\CODENAME\\`");
  expectSays("second-game.md", "(on Windows in `%APPDATA%\\Quillhaven\\bounce\\`)");
}

// What the Windows packing builds, and which fonts go in: it ships through
// the packer with the author's own pack options, and adds DejaVu Sans to the
// sample alone.
TEST(Guide, SaysWhatTheWindowsPackingBuildsAndWhichFontsGoIn) {
  const std::string script = readText(fs::path(QH_SOURCE_DIR) / "scripts/package-windows.sh");
  EXPECT_NE(script.find("--target qh_ship_files"), std::string::npos);
  const std::regex ship("--ship \\S+ \\S+ --for windows .*\"\\$\\{options\\[@\\]\\}\"");
  EXPECT_TRUE(std::regex_search(script, ship)) << "the pack options are not handed to --ship";
  // The fonts its commands give (its comments name --font NAME FILE too).
  std::string commands;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);)
    if (line.find_first_not_of(' ') != std::string::npos &&
        line[line.find_first_not_of(' ')] != '#')
      commands += line + "\n";
  std::vector<std::string> fonts;
  const std::regex font("--font (\\S+) ");
  for (std::sregex_iterator it(commands.begin(), commands.end(), font), end; it != end; ++it)
    fonts.push_back((*it)[1].str());
  EXPECT_EQ(fonts, std::vector<std::string>{"DejaVuSans"});
  const std::size_t sample = script.find("# The sample as the build packs it");
  ASSERT_NE(sample, std::string::npos);
  EXPECT_GT(script.find("--font DejaVuSans"), sample) << "DejaVu Sans is added to every game";
  expectSays("packer.md",
             "The first run builds the engine for Windows in `build-win/` (`quillhaven.exe` "
             "and the engine's files to ship, target `qh_ship_files`, no tests), which takes "
             "about ten minutes");
  expectSays("packer.md",
             "so the PACK OPTIONS go to the pack as your own pack takes them, fonts given "
             "with `--font NAME FILE` included");
  expectSays("packer.md",
             "Only the sample, packed when GAME is left out, has a font added: `--font "
             "DejaVuSans` and the build machine's DejaVu Sans.");
}

}  // namespace
}  // namespace qh
