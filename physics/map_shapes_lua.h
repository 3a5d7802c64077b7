#pragma once

// The map shape globals: the collision shapes a map's objects describe, made
// on a Body and attached to it in the next flush of the deferred calls.
//
// Start-up seam: the engine services task calls registerMapShapeApi right
// after registerMapApi (graphics/map/map_lua.h) and before
// registerPhysicsApi, whose Body class takes the two globals as its methods
// "AddMapLayerShapes" and "AddMapObjectShapes".

#include <lua.h>

namespace qh {

// addMapLayerShapes(body, map, layer [, shell [, object name]]) -> the Shape
// objects of the layer's objects (of that name only, when one is given), or
// nothing.
int luaAddMapLayerShapes(lua_State* L);
// addMapObjectShapes(body, map, object [, shell]) -> the object's Shape
// objects, or nothing.
int luaAddMapObjectShapes(lua_State* L);

// Registers addMapLayerShapes and addMapObjectShapes, in this order.
void registerMapShapeApi(lua_State* L);

}  // namespace qh
