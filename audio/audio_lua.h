#pragma once

#include <lua.h>

namespace qh {

// Puts the whole audio part of the Lua interface into the state, in its fixed
// order, after recording the state as audioLuaState. Once, at start-up, before
// any game script runs; the device need not be open yet.
void registerAudioApi(lua_State* L);

}  // namespace qh
