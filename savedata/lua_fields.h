#pragma once

#include <lua.h>

namespace qh {

// table[key] = true on the table on top, without metamethods.
inline void rawSetTrue(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
}

}  // namespace qh
