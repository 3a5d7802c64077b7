#include "script/blob_hooks.h"

#include "core/engine_requests.h"
#include "core/frame_hooks.h"
#include "resources/resource_lua.h"
#include "script/blobs.h"
#include "script/data_job_hooks.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "script/script_kind.h"

namespace qh {

namespace {

constexpr std::int32_t kCollectionPeriod = 600;

std::int32_t counter = 0;
bool halted = false;

int updateBody(lua_State* L) {
  runActiveBlobsByName(L, "Update");
  flushDeferredCalls(L);
  if (counter++ == kCollectionPeriod) {
    if (autoGC) lua_gc(L, LUA_GCCOLLECT);
    counter = 0;
  }
  detachReleasedScriptClasses(L);
  updateDataJobsHook(L);
  return 0;
}

int drawBody(lua_State* L) {
  runActiveBlobsByName(L, "Draw");
  return 0;
}

// Runs a hook body in a protected call. An error that escapes every
// protection reaches the state's panic handler, which has logged it: the game
// stops and no script code runs on that state again.
void runProtected(lua_CFunction body) {
  lua_State* L = luaState;
  if (!L || halted) return;
  const int top = lua_gettop(L);
  try {
    lua_pushcfunction(L, body);
    pcallWarn(L, 0, 0);
  } catch (const LuaPanic&) {
    halted = true;
    stopGame();
    return;
  }
  lua_settop(L, top);
}

}  // namespace

void updateHook() { runProtected(updateBody); }
void drawHook() { runProtected(drawBody); }

void addBlobHooks() {
  addUpdateHook({updateHook, 0});
  addDrawHook({drawHook, 0});
}

std::int32_t collectionCounter() { return counter; }
bool scriptsHalted() { return halted; }

}  // namespace qh
