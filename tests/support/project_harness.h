#pragma once

// The engine's start-up and shutdown around one project, without a window:
// the packed project archive mounted, the Lua state with the resource, blob
// and language globals and the Script kind, real loader threads, the update
// list the frame loop runs, loadProject and startProject; teardown in the
// shutdown's order. The test thread stands in for the main and game threads.
// Header-only so that every test executable can use it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file_sources.h"
#include "core/frame_hooks.h"
#include "resources/resource_loading.h"
#include "resources/resource_lua.h"
#include "resources/resource_services.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/languages_lua.h"
#include "script/project.h"
#include "script/script_kind.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh::test {

class ProjectHarness : public testing::Test {
 protected:
  // Packs `projectFolder` with qhpack, then starts everything up to and
  // including startProject.
  void startUp(const std::string& projectFolder, const std::string& projectName) {
    const std::string archive = (folder.path() / "game.qha").string();
    const ProcessResult packed = runProcess(QH_PACKER_PATH, {archive, "--project", projectFolder});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    startUpArchive(archive, projectName);
  }

  // The same for an archive written otherwise (one the packer would refuse).
  void startUpArchive(const std::string& archive, const std::string& projectName) {
    ASSERT_TRUE(mountSource(archive));

    state = std::make_unique<ScriptState>();
    L = state->L;
    registerBlobApi(L);
    registerResourceApi(L);
    registerLanguageFunctions(L);
    registerScriptKind();
    registerKinds();
    updates.addUpdateHook({updateHook, 0});
    updates.addUpdateHook({finishLoadedResources, 0});
    updates.sort();
    startResourceServices(4);

    std::string error;
    project = loadProject(projectName, error);
    ASSERT_NE(project, nullptr) << error;
    startProject(L, project.get());
  }

  // Kinds beyond the Script kind; the test kind serves "Image" by default.
  virtual void registerKinds() {
    registerResourceKind(
        "Image",
        ResourceKind{
            {}, detail::testEntryName, detail::loadTestEntry, nullptr, detail::releaseTestEntry});
  }

  // One update as the frame loop runs it.
  void update() const { updates.runUpdateHooks(); }

  // The shutdown: blobs deactivated and the deferred calls flushed, the state
  // closed, the resource services down, then the project. Returns what it
  // printed.
  std::string shutDown() {
    CapturedOutput output;
    if (L) deactivateAllBlobs(L);
    state.reset();
    L = nullptr;
    shutdownResourceServices();
    currentProject = nullptr;
    project.reset();
    clearSources();
    return output.text();
  }

  void SetUp() override {
    forgetLogRepeats();
    resetTestKind();
  }

  void TearDown() override {
    if (state) shutDown();
  }

  TempFolder folder;
  std::unique_ptr<ScriptState> state;
  lua_State* L = nullptr;
  FrameHookLists updates;
  std::unique_ptr<Project> project;
};

}  // namespace qh::test
