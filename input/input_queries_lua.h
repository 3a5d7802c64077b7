#pragma once

// The per-player port state globals and sendInput. None raises an error: a
// bad argument gives the neutral result.

#include <lua.h>

namespace qh {

int luaIsHeld(lua_State* L);
int luaWasHeld(lua_State* L);
int luaWasPressed(lua_State* L);
int luaWasReleased(lua_State* L);
int luaGetAxis(lua_State* L);
int luaGetAxisPrevious(lua_State* L);
int luaAxisChanged(lua_State* L);
int luaGetLastInputUsed(lua_State* L);
int luaGetLastInputName(lua_State* L);
int luaGetLastInputTime(lua_State* L);
int luaGetInputData(lua_State* L);
int luaReceivedInputData(lua_State* L);
int luaSendInput(lua_State* L);

}  // namespace qh
