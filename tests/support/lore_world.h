#pragma once

// A scripting world with the Lore kind and readers: the ScriptWorld with the
// language globals, readLore, the Lore kind and test kinds for "Image" and
// "Audio", and archives of Lore entries
// packed from source texts by the packer's own writer (language list and
// kind folder as the engine has them when no project started). The project
// of tests/fixtures/projects/dialogue, packed at build time, is started by
// startDialogueProject. Header-only so that every test executable can use it.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "script/languages.h"
#include "script/languages_lua.h"
#include "script/lore_entry_name.h"
#include "script/lore_kind.h"
#include "script/lore_reader_lua.h"
#include "script/project.h"
#include "tests/support/script_world.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/lore_entry_writer.h"

namespace qh::test {

struct LoreSource {
  std::string name;
  std::string source;
  tools::LoreOverrides overrides = {};
};

class LoreWorld : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    registerLanguageFunctions(L);
    registerLoreApi(L);
    registerLoreKind();
    // Dialogues refer to images and voiceovers; the test kind stands in.
    for (const char* kind : {"Image", "Audio"})
      registerResourceKind(
          kind,
          ResourceKind{
              {}, detail::testEntryName, detail::loadTestEntry, nullptr, detail::releaseTestEntry});
  }

  void TearDown() override {
    ScriptWorld::TearDown();
    currentProject = nullptr;
    project.reset();
    setLanguageList({});
    selectLanguage("");
  }

  // Packs and mounts the dialogues for the current language list, and
  // entries given as their bytes under a Lore name (for damaged entries).
  void mountLore(const std::vector<LoreSource>& dialogues,
                 const std::vector<std::pair<std::string, std::string>>& raw = {}) {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<tools::PackEntry> entries;
    for (const LoreSource& dialogue : dialogues) {
      tools::LoreEntry entry = tools::buildLoreEntry(dialogue.source, dialogue.name + ".lore",
                                                     languageList(), dialogue.overrides);
      ASSERT_EQ(entry.error, "");
      bytes.push_back(std::move(entry.bytes));
    }
    std::vector<std::string> names;
    for (const LoreSource& dialogue : dialogues) names.push_back(dialogue.name);
    for (const auto& [name, content] : raw) {
      names.push_back(name);
      bytes.emplace_back(content.begin(), content.end());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string logical = loreEntryNameOf(languageKeyString(), names[i]);
      entries.push_back({*entryNumberOf(hashEntryName(logical)), bytes[i]});
    }
    const std::string path = (folder.path() / ("l" + std::to_string(archives++) + ".qha")).string();
    ASSERT_EQ(tools::writeArchive(path, entries), "");
    ASSERT_TRUE(mountSource(path));
  }

  // Mounts the dialogue fixture and starts its project (languages Base and
  // French, the Lore folder "lore/").
  void startDialogueProject() {
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/dialogue.qha"));
    std::string error;
    project = loadProject("dialogue", error);
    ASSERT_NE(project, nullptr) << error;
    startProject(L, project.get());
  }

  Resource* lore(std::string_view name) { return getResource("Lore", name); }

  // Loads a Lore and keeps it referenced (by a reader in HELD[name], which
  // itself reads nothing: it was made before the load).
  void holdLore(const std::string& name) {
    ASSERT_EQ(
        run("HELD = HELD or {} HELD['" + name + "'] = readLore(_GETRHCD('Lore', '" + name + "'))"),
        "");
    settle();
  }

  std::unique_ptr<Project> project;
};

// The number of entries in the reader table registry.
inline int readerRegistrySize(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreReaderTableRef);
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    ++count;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return count;
}

}  // namespace qh::test
