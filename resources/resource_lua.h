#pragma once

// The resource globals of the Lua interface: openResource, isSameResource,
// toFile, isFile, areResourcesReady and setAutoGC.

#include <lua.h>

namespace qh {

// Whether the update hook runs its periodic full collection. Game thread.
extern bool autoGC;

int luaSetAutoGC(lua_State* L);
int luaOpenResource(lua_State* L);
int luaIsSameResource(lua_State* L);
int luaToFile(lua_State* L);
int luaIsFile(lua_State* L);
int luaAreResourcesReady(lua_State* L);

// Registers the six as globals, in the order above.
void registerResourceApi(lua_State* L);

}  // namespace qh
