#pragma once

// drawPhysicsLines(): the space's shapes and links as lines on the current
// render target (see drawPhysicsLines in debug_lines.h).

#include <lua.h>

namespace qh {

int luaDrawPhysicsLines(lua_State* L);

}  // namespace qh
