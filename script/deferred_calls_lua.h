#pragma once

#include <lua.h>

namespace qh {

// addSceneCall(f, ...), addPauseCall(f, ...), addSlotCall(f, ...): queue or run
// f(...) in phases 2, 3 and 4. Each returns nothing.
int addSceneCall(lua_State* L);
int addPauseCall(lua_State* L);
int addSlotCall(lua_State* L);

}  // namespace qh
