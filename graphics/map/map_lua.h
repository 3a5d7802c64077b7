#pragma once

// The map globals of the Lua interface: Lua tables built from a loaded Map
// (the whole map, one layer, one object), whose classes become blobs of the
// Scripts of those names, and the tile drawing globals.
//
// Start-up seam: the engine services task calls registerMapApi at its place
// in the registration order (after the audio interface), then
// registerMapShapeApi (physics/map_shapes_lua.h) for the two shape globals.

#include <lua.h>

#include <cstdint>

namespace qh {

struct MapData;
struct PropertyList;

// makeMapBlob(map [, options [, table]]) -> the table, filled as the whole map.
int luaMakeMapBlob(lua_State* L);
// makeMapLayerBlob(map, layer [, options [, table]]) -> the table, filled as a layer.
int luaMakeMapLayerBlob(lua_State* L);
// makeMapObjectBlob(map, object [, options [, table]]) -> the table, filled as an object.
int luaMakeMapObjectBlob(lua_State* L);

// drawTile(map, value): one tile on the current render target. drawTileAt(map,
// value, x, y): the same translated by (x, y); the transform stack is left as
// found.
int luaDrawTile(lua_State* L);
int luaDrawTileAt(lua_State* L);

// Assigns the properties to the table at `table` through its metamethods (a
// class instance's setters run), object references as plain integers.
void assignMapProperties(lua_State* L, int table, const PropertyList& properties);

// Registers makeMapBlob, makeMapLayerBlob, makeMapObjectBlob, drawTile and
// drawTileAt, in this order.
void registerMapApi(lua_State* L);

}  // namespace qh
