/*
 * Checks how a project folder's project.json is read, first through the reading functions and then
 * by running the real qhpack program on whole folders. Most cases start from the tiny fixture's
 * JSON and change one piece of its text, so a failure points at that piece. The changed text is
 * written into a temporary folder, read or packed from there, and the returned problem, the
 * warnings or the process output is compared with what an author should see. The reading functions
 * report success as an empty string. Tests that mount an archive share the mounted sources, which
 * the fixture clears after each test.
 */
#include "tools/archive/project_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "script/project.h"
#include "tests/support/project_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

const std::filesystem::path kTinyFolder =
    std::filesystem::path(QH_SOURCE_DIR) / "tests/fixtures/projects/tiny";

// A file that cannot be opened gives an empty string, which then shows up in `edited` as a
// fragment that was not found.
std::string tinyJson() {
  std::ifstream file(kTinyFolder / "project.json");
  return {std::istreambuf_iterator<char>(file), {}};
}

// `tinyJson` with the first `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string json = tinyJson();
  const std::size_t at = json.find(from);
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // fragment the fixture no longer holds fails the test here, and the JSON goes on unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return json;
}

// Joins without a trailing comma, which JSON would refuse: 3 times "a" gives "a, a, a", and a
// count of 0 gives "".
std::string listOf(std::size_t count, const std::string& item) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? ", " : "") + item;
  return text;
}

TEST(ProjectJsonTest, TinyFixtureGivesTheGoldenSetup) {
  tools::ProjectPack pack;
  ASSERT_EQ(tools::readProjectPack(kTinyFolder.string(), pack), "");
  EXPECT_EQ(pack.setupBytes, test::tinySetupBytes());
  EXPECT_EQ(pack.scriptEntryFolder, "scripts/");
  // Compared as paths, so the kind of separator does not matter, but a trailing one would:
  // "tiny/scripts/" is not equal to "tiny/scripts".
  EXPECT_EQ(std::filesystem::path(pack.scriptSourceFolder), kTinyFolder / "scripts");
}

TEST(ProjectJsonTest, FoldersAreNamedAsTheEngineWillSetThem) {
  struct Case {
    const char* resources;
    const char* kind;
    const char* folder;
  };
  // A folder gets one "/" appended even when it already ends in one ("a/" gives "a//"), while ""
  // stays "". A non-empty Material folder wins over Painter's own, and Painter's "p" counts only
  // when Material's is "". Shaper takes Material's folder and Tileset takes Map's. Material itself
  // answers "" although its section says "m".
  const Case cases[] = {
      {R"({"Script": {"folder": "a/", "names": []}})", "Script", "a//"},
      {R"({"Script": {"folder": "", "names": []}})", "Script", ""},
      {R"({"Material": {"folder": "", "names": []}, "Painter": {"folder": "p", "names": []}})",
       "Painter", "p/"},
      {R"({"Material": {"folder": "m", "names": []}, "Painter": {"folder": "p", "names": []}})",
       "Painter", "m/"},
      {R"({"Material": {"folder": "m", "names": []}})", "Shaper", "m/"},
      {R"({"Material": {"folder": "m", "names": []}})", "Material", ""},
      {R"({"Map": {"folder": "maps", "names": []}})", "Tileset", "maps/"},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below. Opening it again truncates it, so each case replaces the one
    // before.
    std::ofstream(folder.path() / "project.json")
        << edited(R"({"Script": {"folder": "scripts", "names": [["main", "main"]]}})", c.resources);
    tools::ProjectSource project;
    ASSERT_EQ(tools::readProjectJson((folder.path() / "project.json").string(), project), "");
    EXPECT_EQ(tools::startedFolderOf(project, c.kind), c.folder);
  }
}

TEST(ProjectJsonTest, BadDescriptionsNameTheKey) {
  struct Case {
    std::string json;
    const char* mentions;
  };
  // Must match the fixture's text character for character, because `edited` searches for it as a
  // whole.
  const std::string fields = R"("fields": [{"name": "x", "type": "bool", "default": true}])";
  // The counts sit one past their limits: 5001 names, 256 languages, 65536 fields, and a u8
  // default of 256 where 255 is the largest. Indexes in the reported key paths start at 0. The
  // last case nests 1001 arrays, so the JSON parser's own depth limit answers before any key is
  // looked at.
  const Case cases[] = {
      {edited(R"("title": "Tiny", )", ""), "'title': missing"},
      {edited(R"("year": "2026")", R"("year": 2026)"), "'year': must be a string"},
      {edited(R"("gameSize": [320, 180])", R"("gameSize": [320])"), "'gameSize'"},
      {edited(R"("resizable": true)", R"("resizable": 1)"), "'resizable'"},
      {edited(R"("Script": {)", R"("Sprite": {)"), "unknown kind 'Sprite'"},
      {edited(R"("type": "bool")", R"("type": "boolean")"), "unknown field type 'boolean'"},
      {edited(fields, R"("fields": [{"name": "x", "type": "i32", "list": true, "default": 1}])"),
       "versions[0].fields[0].default'"},
      {edited(fields, R"("fields": [{"name": "t", "type": "table", "default": 1}])"),
       "fields[0].default'"},
      {edited(fields, R"("fields": [{"name": "x", "type": "u8", "default": 256}])"),
       "fields[0].default': must be an integer from 0 to 255"},
      {edited(R"([["main", "main"]])", "[" + listOf(5001, R"(["a", "b"])") + "]"),
       "more than 5000 names"},
      {edited(R"(["", "French"])", "[" + listOf(256, R"("L")") + "]"), "more than 255 languages"},
      {edited(fields, R"("fields": [)" + listOf(65536, R"({"name": "", "type": "u8"})") + "]"),
       "more than 65535 fields"},
      {"[1, 2]", "one object"},
      {edited(R"("year": "2026")", R"("year": )" + std::string(1001, '[') + std::string(1001, ']')),
       "Exceeded stackLimit"},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mentions);
    std::ofstream(folder.path() / "project.json") << c.json;
    tools::ProjectSource project;
    const std::string problem =
        tools::readProjectJson((folder.path() / "project.json").string(), project);
    // Only a part of the message is looked for, so the wording around it may change without
    // breaking the case.
    EXPECT_NE(problem.find(c.mentions), std::string::npos) << problem;
  }
}

TEST(ProjectJsonTest, UnknownKeysAreWarnedAboutAndNearMissesNamed) {
  struct Case {
    std::string json;
    std::vector<std::string> warnings;  // after "project.json: "
    const char* refusal;                // after "project.json: ", or "" when it is read
  };
  const std::string resizeable =
      "key 'resizeable' is not one the packer reads; it is ignored (is 'resizable' meant?)";
  // A misspelt key beside the right one costs only a warning. In place of the right one it gives
  // both the warning and a refusal that names the likely misspelling.
  const Case cases[] = {
      {tinyJson(), {}, ""},
      {edited(R"("resizable": true)", R"("resizable": true, "resizeable": true)"),
       {resizeable},
       ""},
      {edited(R"("resizable": true)", R"("resizeable": true)"),
       {resizeable},
       "key 'resizable': missing; the file has 'resizeable' instead: is that it, misspelt?"},
      {edited(R"("startScript")", R"("startscript")"),
       {"key 'startscript' is not one the packer reads; it is ignored (is 'startScript' meant?)"},
       "key 'startScript': missing; the file has 'startscript' instead: is that it, misspelt?"},
      // A key the packer reads is no misspelling of a missing one.
      {edited(R"("minWindowSize": [160, 90], )", ""), {}, "key 'minWindowSize': missing"},
      // Nested objects, and a key like none the packer knows.
      {edited(R"("folder": "scripts")", R"("folder": "scripts", "folders": "x")"),
       {"key 'resources.Script.folders' is not one the packer reads; it is ignored (is "
        "'resources.Script.folder' meant?)"},
       ""},
      {edited(R"("type": "bool")", R"("type": "bool", "List": true)"),
       {"key 'schemas[0].versions[0].fields[0].List' is not one the packer reads; it is ignored "
        "(is 'schemas[0].versions[0].fields[0].list' meant?)"},
       ""},
      {edited(R"("title": "Tiny")", R"("title": "Tiny", "comment": "by hand")"),
       {"key 'comment' is not one the packer reads; it is ignored"},
       ""},
  };
  test::TempFolder folder;
  const std::string path = (folder.path() / "project.json").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::ofstream(path) << c.json;
    tools::ProjectSource project;
    std::vector<std::string> warnings;
    // The warnings argument is optional, as the tests above leave it out. It is filled even when
    // the description is refused.
    const std::string problem = tools::readProjectJson(path, project, &warnings);
    std::vector<std::string> expected;
    for (const std::string& warning : c.warnings) expected.push_back(path + ": " + warning);
    // The whole list is compared, so an extra warning or another order fails too.
    EXPECT_EQ(warnings, expected);
    // An empty refusal means that the file is read, so the expected problem is then "" without the
    // path in front.
    EXPECT_EQ(problem, *c.refusal ? path + ": " + c.refusal : "");
  }
}

class QhpackProjectTest : public ::testing::Test {
 protected:
  // Runs before `folder_` is destroyed, so sources mounted from that folder are dropped first.
  void TearDown() override { clearSources(); }
  test::TempFolder folder_;
};

TEST_F(QhpackProjectTest, PacksTheProjectAndRefusesABadOne) {
  const std::string archive = (folder_.path() / "tiny.qha").string();
  const test::ProcessResult packed =
      test::runProcess(QH_PACKER_PATH, {archive, "--project", kTinyFolder.string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // `loadProject` takes no path to the archive; it finds the project through the mounted sources,
  // so mounting has to come first.
  ASSERT_TRUE(mountSource(archive));
  std::string error;
  const std::unique_ptr<Project> project = loadProject("tiny", error);
  ASSERT_NE(project, nullptr) << error;
  EXPECT_EQ(project->title, "Tiny");

  const std::filesystem::path bad = folder_.path() / "bad";
  std::filesystem::create_directories(bad);
  std::ofstream(bad / "project.json") << edited(R"("author": "QA", )", "");
  // A name not used before, so that finding no file there shows the refused run wrote none.
  const std::string badArchive = (folder_.path() / "bad.qha").string();
  const test::ProcessResult refused =
      test::runProcess(QH_PACKER_PATH, {badArchive, "--project", bad.string()});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("'author'"), std::string::npos) << refused.output;
  EXPECT_FALSE(std::filesystem::exists(badArchive));
}

TEST_F(QhpackProjectTest, WarnsAboutUnknownKeysAndPacksOn) {
  const std::filesystem::path game = folder_.path() / "game";
  // Works on a copy because the project.json is overwritten below and the fixture must stay as it
  // is for the other tests.
  std::filesystem::copy(kTinyFolder, game, std::filesystem::copy_options::recursive);
  std::ofstream(game / "project.json")
      << edited(R"("resizable": true)", R"("resizable": true, "resizeable": true)");
  // Named as qhpack names files: "/" between names on every system.
  const test::ProcessResult packed = test::runProcess(
      QH_PACKER_PATH, {(folder_.path() / "out.qha").string(), "--project", game.string()});
  EXPECT_EQ(packed.exitCode, 0);
  // Compares the whole output, so a second warning or any progress text would fail as well.
  EXPECT_EQ(packed.output, "qhpack: warning: " + (game / "project.json").generic_string() +
                               ": key 'resizeable' is not one the packer reads; it is ignored "
                               "(is 'resizable' meant?)\n");
}

TEST_F(QhpackProjectTest, RefusesAStartScriptWithoutItsFile) {
  const std::filesystem::path game = folder_.path() / "game";
  std::filesystem::copy(kTinyFolder, game, std::filesystem::copy_options::recursive);
  const std::string scripts = (game / "scripts").generic_string();
  // The first two cases keep the folder and spoil the start Script's name. The third keeps the
  // name and changes the folder, so the message must quote the changed folder.
  const struct {
    const char* what;
    std::string json;
    const char* named;  // the start Script as the message names it
    std::string folder;
  } cases[] = {
      {"misspelt", edited(R"("startScript": "main")", R"("startScript": "mian")"), "'mian'",
       scripts},
      {"empty", edited(R"("startScript": "main")", R"("startScript": "")"), "''", scripts},
      {"in another folder", edited(R"("folder": "scripts")", R"("folder": "code")"), "'main'",
       (game / "code").generic_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(game / "project.json") << c.json;
    const std::string archive = (folder_.path() / "out.qha").string();
    const test::ProcessResult refused =
        test::runProcess(QH_PACKER_PATH, {archive, "--project", game.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find((game / "project.json").generic_string() +
                                  ": key 'startScript': " + c.named + " names no Script in '" +
                                  c.folder + "'"),
              std::string::npos)
        << refused.output;
    // None of the cases may leave an archive, which is why they can share one archive name.
    EXPECT_FALSE(std::filesystem::exists(archive));
  }
}

}  // namespace
}  // namespace qh
