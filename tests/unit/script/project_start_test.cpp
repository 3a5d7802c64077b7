/*
 * Checks what starting a project puts in place: resource folders, short resource names, script
 * globals and the language list, along with the Lua functions that choose a language. Records are
 * filled in by hand and handed to startProject, so no archive is needed. Resource kinds, the
 * current project and the languages live outside the Lua state, so the fixture and the case loops
 * set them again where an earlier case could show through.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "script/languages.h"
#include "script/languages_lua.h"
#include "script/project.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;
using test::ScriptState;

class ProjectStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default hooks are enough, because these tests look at folders and names and not at loaded
    // content.
    for (std::string_view kind : resourceKindTable)
      registerResourceKind(kind, defaultEntryName, defaultKindLoad, defaultKindRelease);
    registerResourceKind("Tileset", defaultEntryName, defaultKindLoad, defaultKindRelease);
    registerLanguageFunctions(state_.L);
  }
  // currentProject points at a record local to the test body, which is already destroyed by now,
  // so the pointer must not survive into the next test.
  void TearDown() override { currentProject = nullptr; }

  // Starts `project`; the start chunk's own work is not looked at here.
  void start(Project& project) {
    test::CapturedOutput output;
    startProject(state_.L, &project);
  }

  static std::string folderOf(std::string_view kind) { return findResourceKind(kind).folder; }

  ScriptState state_;
};

// A material folder replaces those of Painter and Shaper: with "m/" set, both get "m/" in place of
// "p/" and "s/". Without one they keep their own. Material's own folder ends up empty in both
// cases, and Tileset takes the folder of Map.
TEST_F(ProjectStartTest, FoldersFollowTheMaterialAndMapRules) {
  struct Case {
    const char* label;
    std::string material, painter, map;
    std::string expectMaterial, expectPainter, expectTileset;
  };
  const Case cases[] = {
      {"material folder moves", "m/", "p/", "", "", "m/", ""},
      {"no material folder", "", "p/", "maps/", "", "p/", "maps/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Kinds keep their folder from one start to the next, so a value left by an earlier case could
    // hide that this start set nothing.
    resourceKinds["Tileset"].folder.clear();
    Project project;
    project.folders[0] = "scripts/";
    project.folders[3] = c.map;
    project.folders[4] = c.material;
    project.folders[5] = c.painter;
    project.folders[6] = "s/";
    start(project);
    EXPECT_EQ(currentProject, &project);
    EXPECT_EQ(folderOf("Script"), "scripts/");
    EXPECT_EQ(folderOf("Map"), c.map);
    EXPECT_EQ(folderOf("Material"), c.expectMaterial);
    EXPECT_EQ(folderOf("Painter"), c.expectPainter);
    EXPECT_EQ(folderOf("Shaper"), c.material.empty() ? "s/" : c.material);
    EXPECT_EQ(folderOf("Tileset"), c.expectTileset);
  }
}

TEST_F(ProjectStartTest, NamesGlobalsAndLanguagesArePutInPlace) {
  Project project;
  project.title = "Tiny";
  project.author = "QA";
  project.year = "2026";
  project.version = "1.0";
  project.startScript = "main";
  Resource* image = getResource("Image", "pictures/long-image-name");
  project.resources = {{image, "short"}};
  project.languages = {"Base", "French"};
  start(project);
  // The short name leads to the same Resource object, not to a second one.
  EXPECT_EQ(getResource("Image", "short"), image);
  // Starting takes the list out of the record, so afterwards the languages have to be read from
  // the language code and not from the project.
  EXPECT_TRUE(project.languages.empty());
  // Each language is followed by an equals sign, the last one included.
  EXPECT_EQ(languageKeyString(), "Base=French=");
  EXPECT_EQ(
      evaluate(state_.L, "return PROJECT_TITLE, PROJECT_AUTHOR, PROJECT_YEAR, PROJECT_VERSION"),
      "Tiny, QA, 2026, 1.0");

  // A second start rebuilds the key string from the new list.
  Project other;
  other.languages = {"English", "Deutsch"};
  start(other);
  EXPECT_EQ(languageKeyString(), "English=Deutsch=");
}

// Starting with null resets currentProject and returns without touching the folders, so those of
// the previous project stay in force.
TEST_F(ProjectStartTest, MissingProjectOnlyClearsTheCurrentOne) {
  Project project;
  project.folders[0] = "kept/";
  start(project);
  startProject(state_.L, nullptr);
  EXPECT_EQ(currentProject, nullptr);
  EXPECT_EQ(folderOf("Script"), "kept/");
}

// Names must match exactly, including case, and a refused name raises an error but leaves the
// selection alone. Nil, no argument, an empty string and 'Base' all select the first language,
// whatever it is called: with English and French, 'Base' gives English. A number is taken as its
// text, and getLanguages builds a new table on each call.
TEST_F(ProjectStartTest, LanguageFunctions) {
  struct Case {
    std::vector<std::string> languages;
    const char* code;
    const char* result;
  };
  const Case cases[] = {
      {{"Base", "French"}, "setLanguage('French') return currentLanguage()", "French"},
      {{"Base", "French"},
       "setLanguage('French') setLanguage('french')",
       "error: Invalid language french"},
      {{"Base", "French"},
       "setLanguage('French') pcall(setLanguage, 'x') return currentLanguage()",
       "French"},
      {{"Base", "French"},
       "setLanguage('French') setLanguage(nil) return currentLanguage()",
       "Base"},
      {{"Base", "French"}, "setLanguage('French') setLanguage() return currentLanguage()", "Base"},
      {{"Base", "French"},
       "setLanguage('French') setLanguage('') return currentLanguage()",
       "Base"},
      {{"English", "French"},
       "setLanguage('French') setLanguage('Base') return currentLanguage()",
       "English"},
      {{"English", "French"},
       "setLanguage('French') setLanguage('English') return currentLanguage()",
       "English"},
      {{"Base", "2"}, "setLanguage(2) return currentLanguage()", "2"},
      {{"Base", "French"},
       "local t = getLanguages() return #t, t[1], t[2], t ~= getLanguages()",
       "2, Base, French, true"},
      {{"Solo"}, "local t = getLanguages() return #t, t[1]", "1, Solo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    setLanguageList(c.languages);
    // The selection outlives a case, so it goes back to the first language before the next one
    // runs.
    selectLanguage("");
    EXPECT_EQ(evaluate(state_.L, c.code), c.result);
  }
}

TEST_F(ProjectStartTest, DestroyingARecordWithNoSaveJobsReturns) {
  std::string error;
  // An abandoned record (nothing could be opened) and a full one both go.
  EXPECT_EQ(loadProject("no-such-project", error), nullptr);
  auto project = std::make_unique<Project>();
  project->schemas["save"].name = "save";
  // Returning from this call is the check itself: with no save jobs, destruction has nothing to
  // wait for.
  project.reset();
  SUCCEED();
}

}  // namespace
}  // namespace qh
