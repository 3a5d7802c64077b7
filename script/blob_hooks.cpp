#include "script/blob_hooks.h"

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

}  // namespace

void runScriptHook(lua_CFunction body) {
  lua_State* L = luaState;
  if (!L || scriptsHalted()) return;
  const int top = lua_gettop(L);
  try {
    lua_pushcfunction(L, body);
    pcallWarn(L, 0, 0);
  } catch (const LuaPanic&) {
    haltScripts();
    return;
  }
  lua_settop(L, top);
}

void updateHook() { runScriptHook(updateBody); }
void drawHook() { runScriptHook(drawBody); }

void addBlobHooks() {
  addUpdateHook({updateHook, 0});
  addDrawHook({drawHook, 0});
}

std::int32_t collectionCounter() { return counter; }

}  // namespace qh
