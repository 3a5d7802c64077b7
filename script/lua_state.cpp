#include "script/lua_state.h"

#include <lauxlib.h>

#include <string>

#include "core/engine_requests.h"
#include "core/log.h"
#include "script/class_shell.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {

lua_State* luaState = nullptr;

namespace {

bool halted = false;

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
  halted = false;
  printLine("Scripts interpreted with " LUA_RELEASE);
  bool installed = false;
  try {
    installed = installLuaBase(L);
  } catch (const LuaPanic&) {
  }
  if (!installed) {
    logError("OOM");
    closeLuaState();
    return nullptr;
  }
  return L;
}

void closeLuaState() {
  if (luaState == nullptr) return;
  lua_close(luaState);
  luaState = nullptr;
  classRegistry.clear();
  deferredPhase = 0;
}

void haltScripts() {
  halted = true;
  stopGame();
}

bool scriptsHalted() { return halted; }

}  // namespace qh
