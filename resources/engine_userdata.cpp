/*
 * Reads a Lua value as the engine's userdata layout and raises the argument errors, which leave
 * through lua_error and so never return to the caller.
 */
#include "resources/engine_userdata.h"

namespace qh {

EngineUserdata* toEngineUserdata(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  // Only the size is tested, so another library's userdata can pass: compare `kind` before using
  // `pointer`.
  if (lua_rawlen(L, index) < sizeof(EngineUserdata)) return nullptr;
  return static_cast<EngineUserdata*>(lua_touserdata(L, index));
}

void raiseArgumentError(lua_State* L, const char* received, const char* expected, int index) {
  lua_pushfstring(L, "received '%s' but expected '%s' for argument %d", received, expected, index);
  lua_error(L);
  __builtin_unreachable();
}

void raiseResourceArgumentError(lua_State* L, const char* received, int index) {
  lua_pushfstring(L, "received '%s' but expected resource for argument %d", received, index);
  lua_error(L);
  __builtin_unreachable();
}

}  // namespace qh
