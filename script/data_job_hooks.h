#pragma once

// The seam through which save data plugs its job pass into the update hook
// and its drain into the project's teardown. Until it is installed both do
// nothing, so the script layer never depends on the save-data layer.

#include <lua.h>

namespace qh {

struct DataJobHooks {
  // One pass of the save-data jobs with the game's Lua state (game thread).
  bool (*update)(lua_State* L) = nullptr;
  // Runs passes without a Lua state until no job is left (main thread).
  void (*drain)() = nullptr;
};

void installDataJobHooks(DataJobHooks hooks);

// The installed update pass, or nothing.
void updateDataJobsHook(lua_State* L);

}  // namespace qh
