#pragma once

// Reading back the bindings in force: getMapping in the form updateMapping
// takes, and getReverseMapping from a port to the inputs bound to it.

#include <lua.h>

namespace qh {

int luaGetMapping(lua_State* L);
int luaGetReverseMapping(lua_State* L);

}  // namespace qh
