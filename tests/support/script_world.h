#pragma once

// A scripting world for tests: the engine's Lua state with the resource,
// blob and window globals, the Script kind and the test kinds, real loader
// threads, and archives of Script entries packed from source texts by the
// packer's own writer. The test thread stands in for the game thread.
// Header-only so that every test executable can use it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "input/input_lua.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource_lua.h"
#include "resources/resource_services.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_state.h"
#include "script/script_kind.h"
#include "script/window_lua.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/script_entry_writer.h"

namespace qh::test {

struct ScriptSource {
  std::string name;    // the Script's name (its path without ".lua")
  std::string source;  // the file's text, "--@uses" header included
};

// Packs the sources as Script entries (folder "") into `path`; "" or the
// packer's refusal.
inline std::string packScripts(const std::string& path, const std::vector<ScriptSource>& scripts,
                               const std::vector<std::pair<std::string, std::string>>& raw = {}) {
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::uint64_t> numbers;
  for (const ScriptSource& script : scripts) {
    tools::ScriptEntry entry = tools::buildScriptEntry(
        {reinterpret_cast<const std::uint8_t*>(script.source.data()), script.source.size()},
        script.name + ".lua");
    if (!entry.error.empty()) return entry.error;
    bytes.push_back(std::move(entry.bytes));
    numbers.push_back(*entryNumberOf(hashEntryName(scriptEntryPrefix() + script.name)));
  }
  // Entries given as their bytes, under a Script name (for damaged entries).
  for (const auto& [name, content] : raw) {
    bytes.emplace_back(content.begin(), content.end());
    numbers.push_back(*entryNumberOf(hashEntryName(scriptEntryPrefix() + name)));
  }
  std::vector<tools::PackEntry> entries;
  for (std::size_t i = 0; i < bytes.size(); ++i) entries.push_back({numbers[i], bytes[i]});
  return tools::writeArchive(path, entries);
}

class ScriptWorld : public testing::Test {
 protected:
  virtual unsigned loaderCount() const { return 4; }

  void SetUp() override {
    forgetLogRepeats();
    resetTestKind();
    state = std::make_unique<ScriptState>();
    L = state->L;
    resetInputModel();
    registerWindowApi(L);
    registerInputApi(L);
    registerBlobApi(L);
    registerResourceApi(L);
    registerScriptKind();
    registerTestKinds();
    startResourceServices(loaderCount());
  }

  void TearDown() override {
    deactivateAllBlobs(L);
    state.reset();
    L = nullptr;
    resetInputModel();
    destroyInputSources();
    shutdownResourceServices();
    clearSources();
    std::lock_guard lock(releasedScriptsMutex);
    releasedScripts.clear();
  }

  // Packs and mounts the scripts.
  void mountScripts(const std::vector<ScriptSource>& scripts,
                    const std::vector<std::pair<std::string, std::string>>& raw = {}) {
    const std::string path = (folder.path() / ("s" + std::to_string(archives++) + ".qha")).string();
    ASSERT_EQ(packScripts(path, scripts, raw), "");
    ASSERT_TRUE(mountSource(path));
  }

  // Registers each Script under its own name, as a project would.
  void registerScripts(const std::vector<std::string>& names) {
    std::vector<std::pair<Resource*, std::string>> pairs;
    for (const std::string& name : names) pairs.emplace_back(getResource("Script", name), name);
    registerResourceNames(pairs);
  }

  std::string run(std::string_view code) { return evaluate(L, code); }

  // Loads, finishes and publishes until nothing is pending.
  void settle() { ASSERT_TRUE(settleResources()); }

  // The input step as the frame loop runs it before the updates, at the next
  // input frame (from 300, past the start-up hold).
  void stepInput() {
    runInputStep(inputFrame, inputFrame * 1000 + 999);
    ++inputFrame;
  }

  // One update as the frame loop runs it (the blob hook, then the finish
  // step), and the draw hook.
  void frame(bool drawn = true) {
    updateHook();
    finishLoadedResources();
    if (drawn) drawHook();
  }

  TempFolder folder;
  std::unique_ptr<ScriptState> state;
  lua_State* L = nullptr;
  int archives = 0;
  std::uint64_t inputFrame = 300;
};

}  // namespace qh::test
