/*
 * Packs project descriptions into a real archive, mounts it and reads them back through
 * loadProject, then checks the resulting record or the error text. Descriptions come either as raw
 * bytes, for damaged input, or as a ProjectSource that the writer turns into bytes. The first test
 * ties the writer to the golden bytes, and the variants rely on that when they change one aspect
 * of the tiny project. Mounted sources are shared by the whole process, so the fixture clears them
 * before each load and after each test.
 */
#include <gtest/gtest.h>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "script/project.h"
#include "script/project_entry_name.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/project_test_support.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/project_writer.h"

namespace qh {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::countingAllocations;
using test::hexBytes;
using test::largestAllocation;
using test::tinyProjectSource;
using test::tinySetupBytes;

class ProjectDescriptionTest : public ::testing::Test {
 protected:
  // Runs before folder_ is destroyed, so no archive is still mounted when its folder goes away.
  void TearDown() override { clearSources(); }

  // Packs `entry` as the description of project `name` and loads it.
  std::unique_ptr<Project> load(const Bytes& entry, std::string& error,
                                std::string_view name = "tiny") {
    // Every load writes to the same path, so the archive of the previous one is unmounted before
    // it is overwritten.
    clearSources();
    const std::string archive = (folder_.path() / "game.qha").string();
    // The entry is found by a number derived from the hashed name. It must be built from the same
    // name that loadProject is given, or the entry would not be found.
    const std::uint64_t number = *entryNumberOf(hashEntryName(projectEntryName(name)));
    EXPECT_EQ(tools::writeArchive(archive, {{number, entry}}), "");
    EXPECT_TRUE(mountSource(archive));
    // Callers may reuse the string, so text from an earlier failure must not pass for this one's.
    error.clear();
    return loadProject(name, error);
  }
  std::unique_ptr<Project> load(const tools::ProjectSource& source, std::string& error) {
    return load(tools::writeProjectDescription(source), error);
  }

  test::TempFolder folder_;
};

// The byte comparison comes first and stops the test on a mismatch, since the reading half starts
// from the golden bytes and would not notice a writer that had drifted from them.
TEST_F(ProjectDescriptionTest, WriterMatchesTheGoldenAndTheReaderReadsItBack) {
  ASSERT_EQ(tools::writeProjectDescription(tinyProjectSource()), tinySetupBytes());
  std::string error;
  const std::unique_ptr<Project> project = load(tinySetupBytes(), error);
  ASSERT_TRUE(project) << error;
  EXPECT_EQ(project->name, "tiny");
  EXPECT_EQ(project->title, "Tiny");
  EXPECT_EQ(project->author, "QA");
  EXPECT_EQ(project->year, "2026");
  EXPECT_EQ(project->version, "1.0");
  EXPECT_EQ(project->startScript, "main");
  EXPECT_EQ(project->gameWidth, 320);
  EXPECT_EQ(project->gameHeight, 180);
  EXPECT_EQ(project->windowWidth, -1);  // kept; the window code replaces it
  EXPECT_EQ(project->windowHeight, -1);
  EXPECT_EQ(project->minWindowWidth, 160);
  EXPECT_EQ(project->minWindowHeight, 90);
  EXPECT_EQ(project->maxWindowWidth, -1);
  EXPECT_EQ(project->lockGameSize, 0);
  EXPECT_EQ(project->resizable, 1);
  ASSERT_EQ(project->schemas.size(), 1u);
  const DataSchema& save = project->schemas.at("save");
  EXPECT_EQ(save.currentVersion, "v1");
  ASSERT_EQ(save.versions.size(), 1u);
  const DataField expected{"x", false, true};
  EXPECT_EQ(save.versions.at("v1").fields[0], std::vector<DataField>{expected});
  EXPECT_EQ(project->folders[0], "scripts/");
  // Slot 0 is the Script folder. The remaining nine have none in the tiny project and must stay
  // empty, without a slash being added.
  for (std::size_t kind = 1; kind < 10; ++kind) EXPECT_EQ(project->folders[kind], "");
  ASSERT_EQ(project->resources.size(), 1u);
  EXPECT_EQ(project->resources[0].first, getResource("Script", "main"));
  EXPECT_EQ(project->resources[0].second, "main");
  EXPECT_EQ(project->languages, (std::vector<std::string>{"Base", "French"}));
}

// The successful load shows that mounting works, so the failure that follows is due to the name
// alone. A missing entry has its own message, distinct from the one for damaged data.
TEST_F(ProjectDescriptionTest, MissingEntryCannotBeOpened) {
  std::string error;
  // An archive is mounted, but it holds another project's description.
  ASSERT_NE(load(tinySetupBytes(), error), nullptr);
  EXPECT_EQ(loadProject("other", error), nullptr);
  EXPECT_EQ(error, "Could not open game file(s).");
}

TEST_F(ProjectDescriptionTest, EveryProperPrefixIsCorrupt) {
  const Bytes golden = tinySetupBytes();
  // Lengths run from 0, an empty entry, to one byte short of the whole. The full length is left
  // out because it loads, as the golden test shows.
  for (std::size_t length = 0; length < golden.size(); ++length) {
    std::string error;
    EXPECT_EQ(load(Bytes(golden.begin(), golden.begin() + length), error), nullptr) << length;
    EXPECT_EQ(error, "Data corruption.") << length;
  }
}

// A length read from the entry has to be checked against the bytes left before memory is reserved
// for it. Here 12 bytes claim about 1 GiB, and the largest single allocation must stay below 1
// MiB.
TEST_F(ProjectDescriptionTest, HugeClaimedLengthAllocatesNoMoreThanTheEntry) {
  // The title's compact string claims 2^30 - 1 bytes: all 30 length bits set.
  Bytes entry = hexBytes("03 35 2E 32 FF FF FF FF 54 69 6E 79");
  std::string error;
  largestAllocation = 0;
  // Counting covers the whole of load, so packing and mounting the archive fall under the same
  // limit. It is switched off before the expectations, which may allocate themselves.
  countingAllocations = true;
  const std::unique_ptr<Project> project = load(entry, error);
  countingAllocations = false;
  EXPECT_EQ(project, nullptr);
  EXPECT_EQ(error, "Data corruption.");
  EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
}

// One altered copy of the tiny project. change edits the source before it is written, and check
// looks at the loaded record, so it is called only when loads is true. Plain function pointers
// suffice because the lambdas capture nothing.
struct Variant {
  const char* label;
  void (*change)(tools::ProjectSource&);
  bool loads;
  void (*check)(const Project&);
};

// Fills the check of rows that must fail to load; it is not reached for them.
void noCheck(const Project&) {}

// Parameters nested deeper than the JSON reader goes.
std::string deepName() { return "d{\"a\":" + std::string(1001, '[') + "}"; }

// Rows that must fail all give the same corruption error and no record. The claimed count of 4000
// is below the 5000 names a section may hold, so that row fails for want of bytes and not for
// exceeding the limit.
TEST_F(ProjectDescriptionTest, VariantsLoadOrFailAsTheFormatSays) {
  const Variant variants[] = {
      {"format 5.21", [](tools::ProjectSource& p) { p.formatVersion = "5.21"; }, false, noCheck},
      {"format 5.3", [](tools::ProjectSource& p) { p.formatVersion = "5.3"; }, false, noCheck},
      {"format empty", [](tools::ProjectSource& p) { p.formatVersion = ""; }, false, noCheck},
      {"5000 names",
       [](tools::ProjectSource& p) {
         // The largest accepted number of names in one section. The start Script from section 0
         // comes on top, which makes 5001 resources.
         p.sections[2].names.assign(5000, {"n", "img"});
       },
       true, [](const Project& p) { EXPECT_EQ(p.resources.size(), 5001u); }},
      {"5001 names",
       [](tools::ProjectSource& p) {
         p.sections[2].names.assign(5001, {"n", "img"});
       },
       false, noCheck},
      {"resource name nested 1,001 deep",
       [](tools::ProjectSource& p) {
         p.sections[2].names = {{"deep", deepName()}};
       },
       false, noCheck},
      {"start Script name nested 1,001 deep",
       [](tools::ProjectSource& p) { p.startScript = deepName(); }, false, noCheck},
      {"count beyond the bytes left", [](tools::ProjectSource& p) { p.sections[9].count = 4000; },
       false, noCheck},
      {"folders",
       [](tools::ProjectSource& p) {
         // A slash is added to any folder that is not empty, without looking for one already
         // there: "a" becomes "a/", and "a/" becomes "a//".
         p.sections[1].folder = "a";
         p.sections[2].folder = "a/";
       },
       true,
       [](const Project& p) {
         EXPECT_EQ(p.folders[1], "a/");
         EXPECT_EQ(p.folders[2], "a//");
         EXPECT_EQ(p.folders[3], "");
       }},
      {"registered twice",
       [](tools::ProjectSource& p) {
         // Two resources under one short name are both kept, in the order written. Index 0 is the
         // start Script, so they are found at 1 and 2.
         p.sections[2].names = {{"same", "first"}, {"same", "second"}};
       },
       true,
       [](const Project& p) {
         ASSERT_EQ(p.resources.size(), 3u);
         EXPECT_EQ(p.resources[1].first, getResource("Image", "first"));
         EXPECT_EQ(p.resources[2].first, getResource("Image", "second"));
         EXPECT_EQ(p.resources[2].second, "same");
       }},
      {"last schema without versions before 68 Script names",
       [](tools::ProjectSource& p) {
         p.schemas.push_back({"empty", {}, std::nullopt});
         // assign replaces the section's own entry, so the total is 68 and not 69. Repeated names
         // are not merged.
         p.sections[0].names.assign(68, {"s", "script"});
       },
       true,
       [](const Project& p) {
         EXPECT_TRUE(p.schemas.at("empty").versions.empty());
         EXPECT_EQ(p.resources.size(), 68u);
       }},
      {"lock flag only",
       [](tools::ProjectSource& p) {
         // The tiny project has these two flags the other way round, so a reader that swapped them
         // would fail here or in the golden test.
         p.lockGameSize = true;
         p.resizable = false;
       },
       true,
       [](const Project& p) {
         EXPECT_EQ(p.lockGameSize, 1);
         EXPECT_EQ(p.resizable, 0);
       }},
      {"no languages", [](tools::ProjectSource& p) { p.languages.clear(); }, true,
       [](const Project& p) { EXPECT_EQ(p.languages, std::vector<std::string>{"Base"}); }},
      {"later empty language stays",
       [](tools::ProjectSource& p) {
         // An empty language in a later place is kept as it is, whereas an empty list is replaced
         // by "Base", as the row above checks.
         p.languages = {"English", ""};
       },
       true,
       [](const Project& p) {
         EXPECT_EQ(p.languages, (std::vector<std::string>{"English", ""}));
       }},
      {"languages cut short",
       [](tools::ProjectSource& p) {
         // One language is written but two are announced, so the reader runs out of data while
         // looking for the second.
         p.languages = {"English"};
         p.languageCount = 2;
       },
       false, noCheck},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.label);
    // Each row starts from a fresh source, so changes do not add up across rows.
    tools::ProjectSource source = tinyProjectSource();
    variant.change(source);
    std::string error;
    const std::unique_ptr<Project> project = load(source, error);
    if (!variant.loads) {
      EXPECT_EQ(project, nullptr);
      EXPECT_EQ(error, "Data corruption.");
      continue;
    }
    ASSERT_NE(project, nullptr) << error;
    variant.check(*project);
  }
}

}  // namespace
}  // namespace qh
