#pragma once

#include <lua.h>

namespace qh {

// raycast(from, to, radius, filter, callback, arg): callback(arg, hit) for
// each shape the segment meets, hit = {shape, point, normal, fraction}, until
// a callback returns a true value.
int luaRaycast(lua_State* L);
// aabbCast(x1, y1, x2, y2, filter, callback, arg): callback(arg, shape) for
// each shape whose bounding box overlaps the box, until one returns true.
int luaAabbCast(lua_State* L);

}  // namespace qh
