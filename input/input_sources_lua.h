#pragma once

// The source globals: listing sources, what each is and its power, the
// number of active players, the new-source callback, and the INPUT table.

#include <lua.h>

namespace qh {

int luaSetOnNewInputSource(lua_State* L);
int luaGetInputSources(lua_State* L);
int luaGetInputSourceType(lua_State* L);
int luaGetInputSourceName(lua_State* L);
int luaGetInputSourceIDTag(lua_State* L);
int luaGetInputSourceNumPorts(lua_State* L);
int luaGetInputSourcePortName(lua_State* L);
int luaGetInputSourceCharge(lua_State* L);
int luaGetInputSourcePowerState(lua_State* L);
int luaGetInputSourceIsWired(lua_State* L);
int luaInputSourceHasRumble(lua_State* L);
int luaRumbleSource(lua_State* L);
int luaSendInputSourceData(lua_State* L);
int luaGetNumActivePlayers(lua_State* L);

// Sets the global INPUT: a new table of the 16 source type and power state
// names.
void registerInputConstants(lua_State* L);

}  // namespace qh
