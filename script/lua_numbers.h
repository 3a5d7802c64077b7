#pragma once

#include <lua.h>

namespace qh {

// The number at `index`, or 0 for a value that is not one (the setters and
// drawing functions take what the script passed without raising an error).
inline double numberAt(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

}  // namespace qh
