#pragma once

#include <lua.h>

namespace qh {

// _GETRHCD(kind, name): a bare handle {getResource(kind, name), its kind}.
// _GETFHCD(kind, name): the same with the kind text "File".
// The kind must be registered in resourceKinds; kind and name are strings or
// numbers. No reference is taken and nothing is queued.
int getBareResourceHandle(lua_State* L);
int getBareFileHandle(lua_State* L);

}  // namespace qh
