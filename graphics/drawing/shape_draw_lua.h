#pragma once

// The shape globals ("drawCircle" ... "drawTexturedShapeMany"): circles,
// ellipses, rectangles, pixel-exact rectangles, points and polygons from
// tables, drawn at once on the current target with its Material, Dye,
// transform and scissor. Game thread. Only the polygon functions raise
// ("bad shape"); everything else that cannot draw draws nothing.

#include <lua.h>

#include <cstdint>

#include "graphics/drawing/render_target.h"
#include "script/lua_environment.h"

namespace qh {

// A drawing global's body on the current target, under guardBinding: no
// C++ exception may cross Lua. Returns no result.
template <class Body>
int drawBinding(lua_State* L, Body&& body) {
  return guardBinding(L, [&] {
    body(*currentTarget);
    return 0;
  });
}

// The "At" forms: pushes the transform, translates by (x, y), runs `draw`
// and pops again.
template <class Draw>
void drawTranslated(RenderTarget& target, double x, double y, Draw&& draw) {
  target.pushTransform();
  target.translate(x, y);
  draw();
  target.popTransform();
}

// A "Many" form's instance count at `index`: false (draw nothing) below 0;
// counts above 2^31 - 1 saturate there.
bool readInstanceCount(lua_State* L, int index, std::uint32_t& count);

// The polygon of the flat table at argument 1 (x1, y1, x2, y2, ...), and the
// one with the texture coordinates of argument 2. Raise "bad shape" for a
// non-table, a table with a metatable, an odd length or unequal lengths.
// The table's "disconnected" draws separate triangles or lines this once.
void drawShapeFromTable(lua_State* L, std::uint32_t instances);
void drawTexturedShapeFromTables(lua_State* L, std::uint32_t instances);

// Registers the nineteen globals in their slot order.
void registerShapeDrawApi(lua_State* L);

}  // namespace qh
