#include <gtest/gtest.h>

#include <filesystem>

#include "core/entry_name.h"
#include "script/project.h"
#include "script/project_entry_name.h"
#include "tests/support/project_harness.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/project_writer.h"

namespace qh {
namespace {

using test::stateOf;
using test::testKind;

const std::string kTinyFolder =
    (std::filesystem::path(QH_SOURCE_DIR) / "tests/fixtures/projects/tiny").string();

class ProjectRun : public test::ProjectHarness {
 protected:
  std::string run(std::string_view code) { return test::evaluate(L, code); }

  lua_Integer activeBlobCount() {
    lua_rawgeti(L, LUA_REGISTRYINDEX, activeBlobListRef);
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, -1));
    lua_pop(L, 1);
    return count;
  }

  // Whether the first active blob was made from a Script (the waiting blob
  // was not).
  bool firstActiveBlobHasScript() {
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, activeBlobListRef);
    lua_rawgeti(L, -1, 1);
    bool hasScript = false;
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "_RSRFQH");
      hasScript = lua_rawget(L, -2) != LUA_TNIL;
    }
    lua_settop(L, top);
    return hasScript;
  }
};

TEST_F(ProjectRun, StartScriptTakesOverOnceEverythingItListsIsLoaded) {
  // The picture loads only once the test lets it, so the wait is seen.
  testKind().define("picture", R"({"gate": "picture"})");
  startUp(kTinyFolder, "tiny");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(currentProject, project.get());
  EXPECT_EQ(run("return PROJECT_TITLE, PROJECT_AUTHOR, PROJECT_YEAR, PROJECT_VERSION"),
            "Tiny, QA, 2026, 1.0");
  EXPECT_EQ(run("return areResourcesReady()"), "false");
  EXPECT_EQ(run("local t = getLanguages() return #t, t[1], t[2]"), "2, Base, French");

  // The start Script and its helper load and finish; the picture waits.
  ASSERT_TRUE(test::waitFor([this] {
    update();
    return stateOf(getResource("Script", "main")) == ResourceState::Loaded &&
           stateOf(getResource("Script", "helper")) == ResourceState::Loaded;
  }));
  for (int i = 0; i < 3; ++i) update();
  EXPECT_EQ(run("return setupCount"), "nil");
  EXPECT_EQ(activeBlobCount(), 1);  // the waiting blob

  testKind().gate("picture").open();
  ASSERT_TRUE(test::waitFor([this] {
    update();
    return run("return setupCount") != "nil";
  }));
  // The update that saw readiness made the start blob and activated it at its
  // end; the blob's own Update runs from the next update on.
  EXPECT_EQ(run("return setupCount, setupSawReady, isBlobActive(startBlob), updateCount"),
            "1, true, true, nil");
  EXPECT_EQ(activeBlobCount(), 1);  // the waiting blob is gone
  update();
  update();
  EXPECT_EQ(run("return setupCount, updateCount"), "1, 2");
  EXPECT_EQ(stateOf(getResource("Script", "helper")), ResourceState::Loaded);

  const std::string output = shutDown();
  EXPECT_EQ(output.find(" left open"), std::string::npos) << output;
  EXPECT_EQ(currentProject, nullptr);
}

TEST_F(ProjectRun, MissingStartScriptRunsAnEmptyGame) {
  // The packer refuses a start Script without its file; an archive made
  // otherwise can still hold such a description.
  tools::ProjectSource source;
  source.name = "empty";
  source.title = "Empty";
  source.gameWidth = source.gameHeight = 64;
  source.minWindowWidth = source.minWindowHeight = 64;
  source.startScript = "absent";
  source.lockGameSize = true;
  const std::vector<std::uint8_t> setup = tools::writeProjectDescription(source);
  const std::string archive = (folder.path() / "empty.qha").string();
  ASSERT_EQ(tools::writeArchive(
                archive, {{*entryNumberOf(hashEntryName(projectEntryName("empty"))), setup}}),
            "");
  startUpArchive(archive, "empty");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(test::waitFor([this] {
    update();
    return firstActiveBlobHasScript();
  }));
  EXPECT_EQ(stateOf(getResource("Script", "absent")), ResourceState::Loaded);
  EXPECT_EQ(activeBlobCount(), 1);
  update();
  EXPECT_EQ(run("return getLanguages()[1], #getLanguages()"), "Base, 1");
  const std::string output = shutDown();
  EXPECT_EQ(output.find(" left open"), std::string::npos) << output;
}

}  // namespace
}  // namespace qh
