#pragma once

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include <vector>

#include "script/class_shell.h"

namespace qh {

// The shapes described by the table at `index`, made on `body` and appended
// to `out`. Anything that is not a description, or holds a non-finite number
// or a negative radius other than -1, makes nothing.
void addShapeFromDescription(lua_State* L, int index, cpBody* body, std::vector<cpShape*>& out);

// addShapes(body, descriptions[, shell]) -> array of new Shape objects; they are
// attached through a phase-1 deferred call.
int luaAddShapes(lua_State* L);
// destroyShape(shape): removeShapeNow through a phase-1 deferred call.
int luaDestroyShape(lua_State* L);

// (Body object, array of Shape objects): appends each shape made on that body
// and not yet listed to its list, and to the space when the body is active.
// Used by the map shapes too, through a phase-1 deferred call.
int attachShapesToBody(lua_State* L);
// (Shape object): takes the shape out of the space and its body, ends it.
int removeShapeNow(lua_State* L);

// Shape's properties other than the filter ones.
void addShapeProperties(ClassShell& shell);

}  // namespace qh
