#include "script/lua_state.h"

#include <lauxlib.h>

#include <string>

#include "core/log.h"
#include "script/class_shell.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {

lua_State* luaState = nullptr;

namespace {

// Reached when a Lua error has no protected call to go to. Lua would abort
// after it returns; throwing unwinds to the state's owner instead.
int onLuaPanic(lua_State* L) {
  std::string text;
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) text = lua_tostring(L, -1);
  logMessage("ERROR", text, 3);
  throw LuaPanic(text);
}

}  // namespace

lua_State* createLuaState() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    logError("OOM");
    return nullptr;
  }
  lua_atpanic(L, onLuaPanic);
  luaState = L;
  printLine("Scripts interpreted with " LUA_RELEASE);
  installLuaBase(L);
  return L;
}

void closeLuaState() {
  if (luaState == nullptr) return;
  lua_close(luaState);
  luaState = nullptr;
  classRegistry.clear();
  deferredPhase = 0;
}

}  // namespace qh
