#pragma once

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include <cstddef>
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

// Shapes made but not yet given to a Shape object, freed when a Lua error
// ends the call early. Touches no Lua state.
struct NewShapes {
  std::vector<cpShape*> shapes;
  std::size_t adopted = 0;
  NewShapes() = default;
  NewShapes(const NewShapes&) = delete;
  NewShapes& operator=(const NewShapes&) = delete;
  ~NewShapes() {
    for (std::size_t i = adopted; i < shapes.size(); ++i) cpShapeFree(shapes[i]);
  }
};

// Gives shapes.shapes[shapes.adopted] friction 0.2, density 1, its record and
// a Shape object (with the shell at `shellIndex`, 0 for none), counts it as
// adopted and pushes the object. False, with "OOM" logged and nothing
// pushed, when the record cannot be made.
bool adoptNextShape(lua_State* L, NewShapes& shapes, int shellIndex);

// Hands the Body object at `body` and a copy of the array at `array` (the
// script may change the returned one before the flush) to attachShapesToBody
// through a phase-1 deferred call.
void attachShapesDeferred(lua_State* L, int body, int array);

// Shape's properties other than the filter ones.
void addShapeProperties(ClassShell& shell);

}  // namespace qh
