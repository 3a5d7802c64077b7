#pragma once

#include <lua.h>

namespace qh {

// startNewInputSense([sources]), checkNewInputSense(threshold) and
// endNewInputSense(); only the first raises ("invalid input source").
int luaStartNewInputSense(lua_State* L);
int luaCheckNewInputSense(lua_State* L);
int luaEndNewInputSense(lua_State* L);

}  // namespace qh
