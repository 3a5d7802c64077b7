// Lore reading: 10,000 Next calls over a chunk-heavy dialogue, each step a
// code line and a composed line with a chunk part.

#include <benchmark/benchmark.h>

#include <lauxlib.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"
#include "resources/resource_lua.h"
#include "resources/resource_services.h"
#include "script/languages.h"
#include "script/lore_entry_name.h"
#include "script/lore_kind.h"
#include "script/lore_reader_lua.h"
#include "script/lua_state.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/lore_entry_writer.h"

namespace qh {
namespace {

// Packs a short dialogue into a temporary archive, mounts it, loads it through the resource
// services and times a Lua loop calling Next on one reader. The dialogue jumps back to its own
// start, so the reader never runs out however many iterations are asked for. The order matters:
// kinds and services come first, then the mount, then a first read that requests the resource, and
// the timed reader is made only once loading has finished. That reader lives on between
// iterations, so n keeps counting up.
constexpr const char* kDialogue = R"(* loop
$ n = n + 1
> Step {{n}} of the loop.
-> loop
)";

// The entry is stored under the number hashed from its name in the current language, the name a
// reader will look for. An empty string from writeArchive means success.
bool mountDialogue() {
  const tools::LoreEntry entry = tools::buildLoreEntry(kDialogue, "bench.lore", {"Base"});
  if (!entry.error.empty()) return false;
  const std::uint64_t number =
      *entryNumberOf(hashEntryName(loreEntryNameOf(languageKeyString(), "bench")));
  const auto path = std::filesystem::temp_directory_path() / "qh_lore_next_bench.qha";
  if (!tools::writeArchive(path.string(), {{number, entry.bytes}}).empty()) return false;
  return mountSource(path.string());
}

void lore_next(benchmark::State& state) {
  std::ostringstream sink;
  // Keeps start-up output out of the benchmark's report; shutdown is wrapped the same way below.
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  lua_State* L = createLuaState();
  registerResourceApi(L);
  registerLoreApi(L);
  registerLoreKind();
  startResourceServices(1);
  std::cout.rdbuf(saved);
  if (!mountDialogue()) {
    state.SkipWithError("could not pack the dialogue");
    return;
  }
  // The global keeps the first reader reachable, so Lua cannot collect it while the dialogue
  // loads.
  luaL_dostring(L, "HOLD = readLore(_GETRHCD('Lore', 'bench'))");
  Resource* lore = getResource("Lore", "bench");
  while (!areResourcesReady()) finishLoadedResources();
  luaL_dostring(L, "R = readLore(_GETRHCD('Lore', 'bench'), nil, {n = 0})");
  luaL_loadstring(L, "for i = 1, 10000 do R:Next() end");
  const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
    lua_call(L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  {
    // Checked after the loop so that a failed load shows up as an error and not as a very fast
    // result.
    std::lock_guard lock(lore->mutex);
    if (!lore->payload) state.SkipWithError("the dialogue did not load");
  }
  saved = std::cout.rdbuf(sink.rdbuf());
  closeLuaState();
  shutdownResourceServices();
  clearSources();
  std::cout.rdbuf(saved);
}
BENCHMARK(lore_next)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qh
