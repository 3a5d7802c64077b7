/*
 * Builds Lua tables from a loaded Map and draws single tiles for scripts. The blob functions
 * complete their arguments, read the options, hold the map and let a MapTables fill the table at a
 * fixed stack index. While filling, object references and class names are only recorded;
 * references are resolved once the tables they may point to exist, and scripts are applied last,
 * to finished tables. Plain properties go in first, so a built-in field of the same name replaces
 * them. The drawing functions instead read the payload under the map's mutex.
 */
#include "graphics/map/map_lua.h"

#include <lauxlib.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "graphics/drawing/render_target.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_hold.h"
#include "graphics/map/tile_drawing.h"
#include "graphics/map/tile_target.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

constexpr std::uint64_t kBlobPhase = 1;

// The values here hold for a key missing from the options table. withUnmarked admits layers and
// objects that have neither a name nor a class; layers is consulted for the whole map alone.
struct MapBlobOptions {
  bool classToScript = true;
  bool activateScripts = false;
  bool withUnmarked = false;
  bool layers = true;
  bool layersByName = true;
  bool layerShapeData = false;
  bool layerID = true;
  bool objects = true;
  bool classObjects = true;
  bool nonClassObjects = true;
  bool objectsByName = true;
  bool objectShapeData = false;
  bool objectID = false;
};

// Options are read raw; anything but a table counts as no options.
MapBlobOptions readOptions(lua_State* L, int index) {
  MapBlobOptions options;
  if (!lua_istable(L, index)) return options;
  struct Key {
    const char* name;
    bool MapBlobOptions::*field;
  };
  static constexpr Key keys[] = {
      {"classToScript", &MapBlobOptions::classToScript},
      {"activateScripts", &MapBlobOptions::activateScripts},
      {"withUnmarked", &MapBlobOptions::withUnmarked},
      {"layers", &MapBlobOptions::layers},
      {"layersByName", &MapBlobOptions::layersByName},
      {"layerShapeData", &MapBlobOptions::layerShapeData},
      {"layerID", &MapBlobOptions::layerID},
      {"objects", &MapBlobOptions::objects},
      {"classObjects", &MapBlobOptions::classObjects},
      {"nonClassObjects", &MapBlobOptions::nonClassObjects},
      {"objectsByName", &MapBlobOptions::objectsByName},
      {"objectShapeData", &MapBlobOptions::objectShapeData},
      {"objectID", &MapBlobOptions::objectID},
  };
  // Must come before the named keys, which override it: {unspecified = false, layers = true}
  // leaves layers as the one option on. Only nil counts as absent, so an explicit false is a
  // setting.
  lua_pushliteral(L, "unspecified");
  if (lua_rawget(L, index) != LUA_TNIL) {
    const bool all = lua_toboolean(L, -1);
    for (const Key& key : keys) options.*key.field = all;
  }
  lua_pop(L, 1);
  for (const Key& key : keys) {
    lua_pushstring(L, key.name);
    if (lua_rawget(L, index) != LUA_TNIL) options.*key.field = lua_toboolean(L, -1);
    lua_pop(L, 1);
  }
  return options;
}

bool hasText(const char* text) { return text && *text; }

// Pops the value on top of the stack and stores it raw, so no metamethod of the caller's table
// runs. The table index must be absolute, because the key is pushed before the index is used.
void setField(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, table);
}

void setNumberField(lua_State* L, int table, const char* key, double value) {
  lua_pushnumber(L, value);
  setField(L, table, key);
}

void setIntegerField(lua_State* L, int table, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  setField(L, table, key);
}

// Null or empty text leaves the key as it was, so a property of that name survives.
void setTextField(lua_State* L, int table, const char* key, const char* text) {
  if (!hasText(text)) return;
  lua_pushstring(L, text);
  setField(L, table, key);
}

// The shape descriptions of the physics layer: {code, numbers...}.
void pushShapeData(lua_State* L, const MapShape* shapes, std::uint32_t count) {
  lua_createtable(L, static_cast<int>(count), 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const MapShape& shape = shapes[i];
    lua_createtable(L, shape.numberCount + 1, 0);
    // The map's circle 1 becomes code 0, chain 3 becomes 1, and polygon 2, like a kind that is no
    // shape, becomes 3. A circle thus gives four entries: 0 and its three numbers.
    lua_pushinteger(L, shape.kind == 1 ? 0 : shape.kind == 3 ? 1 : 3);
    lua_rawseti(L, -2, 1);
    for (std::uint16_t n = 0; n < shape.numberCount; ++n) {
      lua_pushnumber(L, shape.numbers[n]);
      lua_rawseti(L, -2, n + 2);
    }
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
}

// Pushes a property value other than an object reference.
void pushPropertyValue(lua_State* L, std::uint8_t type, const PropertyValue& value) {
  switch (type) {
    case 0: lua_pushnumber(L, value.number); break;
    case 1: lua_pushboolean(L, value.boolean); break;
    case 2: lua_pushstring(L, value.string); break;
    case 3: {
      lua_createtable(L, 0, 4);
      const char* channels[] = {"r", "g", "b", "a"};
      for (int c = 0; c < 4; ++c) {
        lua_pushinteger(L, value.colour[c]);
        lua_setfield(L, -2, channels[c]);
      }
      break;
    }
    case 4: {
      // Without a resource the value is nil, and storing nil leaves the property unset. The kind
      // of handle follows whether the map holds a dependency on the resource.
      Resource* resource = value.file ? value.file->resource : nullptr;
      if (!resource)
        lua_pushnil(L);
      else if (value.file->dependency)
        pushResourceHandle(L, resource);
      else
        pushBareHandle(L, resource, fileHandleKind);
      break;
    }
    default: lua_pushinteger(L, value.integer); break;
  }
}

// Builds the tables of one call from an immutable MapData. Three Lua tables
// stand on the stack while it works: the object index (map index + 1 to the
// object's table), the pending object references ({owner, name, index}
// triples) and the script list (tables in order, their Scripts alongside).
class MapTables {
 public:
  // The three stack indexes are absolute, so code run on top must leave these tables in place
  // until the work is done. The caller's lua_settop removes them. The map and options are kept by
  // reference and must outlive this object.
  MapTables(lua_State* L, const MapData& map, const MapBlobOptions& options)
      : L_(L), map_(map), options_(options) {
    lua_newtable(L);
    objectIndex_ = lua_gettop(L);
    lua_newtable(L);
    pending_ = lua_gettop(L);
    lua_newtable(L);
    scriptTables_ = lua_gettop(L);
  }

  void fillMap(int table) {
    setProperties(table, map_.properties);
    if (options_.layers) {
      lua_newtable(L_);
      const int layers = lua_gettop(L_);
      // Counts listed layers, so skipped ones leave no hole: if layers 0 and 2 are listed they
      // become entries 1 and 2, while their id fields stay 0 and 2.
      lua_Integer next = 1;
      for (std::uint16_t i = 0; i < map_.layerCount; ++i) {
        const MapLayer& layer = map_.layers[i];
        if (!layerListed(layer)) continue;
        lua_newtable(L_);
        const int layerTable = lua_gettop(L_);
        fillLayer(layerTable, i);
        if (options_.layersByName) {
          lua_pushstring(L_, layer.name);
          lua_pushvalue(L_, layerTable);
          lua_rawset(L_, table);
        }
        lua_rawseti(L_, layers, next++);
      }
      setField(L_, table, "layers");
    } else if (options_.objects) {
      lua_newtable(L_);
      const int objects = lua_gettop(L_);
      lua_Integer next = 1;
      for (std::uint16_t i = 0; i < map_.layerCount; ++i)
        if (layerListed(map_.layers[i])) listObjects(map_.layers[i], table, objects, next);
      setField(L_, table, "objects");
    }
    // Waits until the layers are done, so that a property can refer to an object of a later layer.
    resolveReferences();
    setNumberField(L_, table, "width", map_.width);
    setNumberField(L_, table, "height", map_.height);
    setIntegerField(L_, table, "numLayers", map_.layerCount);
    setTextField(L_, table, "class", map_.className);
    // The map's script joins after those of its layers and objects and is therefore applied last.
    if (hasText(map_.className)) joinScripts(table, map_.className);
  }

  void fillLayer(int table, std::uint16_t index) {
    const MapLayer& layer = map_.layers[index];
    setProperties(table, layer.properties);
    // Objects go in before the layer's own fields: with objectsByName, an object called "images"
    // gives way to the layer's image list.
    if (options_.objects) {
      lua_newtable(L_);
      const int objects = lua_gettop(L_);
      lua_Integer next = 1;
      listObjects(layer, table, objects, next);
      setField(L_, table, "objects");
    }
    if (options_.layerID) setIntegerField(L_, table, "id", index);
    setTextField(L_, table, "name", layer.name);
    setTextField(L_, table, "class", layer.className);
    // Counts the layer's objects whether or not the options list them.
    setIntegerField(L_, table, "numObjects", layer.objectCount);
    pushImages(layer);
    setField(L_, table, "images");
    if (options_.layerShapeData) {
      pushShapeData(L_, layer.shapes, layer.shapeCount);
      setField(L_, table, "shapeData");
    }
    if (hasText(layer.className)) joinScripts(table, layer.className);
  }

  void fillObject(int table, std::uint32_t index) {
    const MapObject& object = map_.objects[index];
    setProperties(table, object.properties);
    // Registered under index + 1, the number setProperties records for a reference, so object 0 is
    // found at key 1.
    lua_pushvalue(L_, table);
    lua_rawseti(L_, objectIndex_, static_cast<lua_Integer>(index) + 1);
    if (options_.objectID) setIntegerField(L_, table, "id", index);
    setTextField(L_, table, "name", object.name);
    setTextField(L_, table, "class", object.className);
    setNumberField(L_, table, "x", object.x);
    setNumberField(L_, table, "y", object.y);
    // The entry stores a size only for objects with shapes; for others the fields stay unset
    // instead of showing 0.
    if (object.shapeCount != 0) {
      setNumberField(L_, table, "width", object.width);
      setNumberField(L_, table, "height", object.height);
    }
    if (options_.objectShapeData) {
      pushShapeData(L_, object.shapes, object.shapeCount);
      setField(L_, table, "shapeData");
    }
    if (hasText(object.className)) joinScripts(table, object.className);
  }

  // Sets each recorded object reference to the table made for that object
  // (nil when it was not listed).
  void resolveReferences() {
    // Triples are appended whole, so the length is a multiple of three and each step of the loop
    // starts at an owner.
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L_, pending_));
    for (lua_Integer i = 1; i + 2 <= count; i += 3) {
      lua_rawgeti(L_, pending_, i);
      lua_rawgeti(L_, pending_, i + 1);
      lua_rawgeti(L_, pending_, i + 2);
      // Replaces the index on top by the object's table; the rawset then takes name and table and
      // leaves the owner for the pop.
      lua_rawget(L_, objectIndex_);
      lua_rawset(L_, -3);
      lua_pop(L_, 1);
    }
  }

  // makeScriptBlob on each listed table in a protected call, with the value
  // at `third` as its third argument; with activateScripts the blob goes to
  // the deferred activation.
  void applyScripts(int third) {
    const bool activate = options_.activateScripts;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      lua_pushcfunction(L_, luaMakeScriptBlob);
      pushBareHandle(L_, scripts_[i], scripts_[i]->kindName.c_str());
      lua_rawgeti(L_, scriptTables_, static_cast<lua_Integer>(i) + 1);
      lua_pushvalue(L_, third);
      // A failed script skips its own table only; the loop goes on with the next.
      if (!pcallWarn(L_, 3, 1)) continue;
      if (activate) {
        lua_pushcfunction(L_, activateBlobDeferred);
        callOrDefer(L_, kBlobPhase, 1);
        lua_pop(L_, 1);
      }
      lua_pop(L_, 1);
    }
  }

 private:
  bool layerListed(const MapLayer& layer) const {
    return options_.withUnmarked || hasText(layer.name) || hasText(layer.className);
  }
  // A class decides first, so withUnmarked has no say over an object that has one. An object with
  // neither class nor name needs both nonClassObjects and withUnmarked.
  bool objectListed(const MapObject& object) const {
    if (hasText(object.className)) return options_.classObjects;
    return options_.nonClassObjects && (options_.withUnmarked || hasText(object.name));
  }

  // The layer's listed objects appended to the array at `array`, each also
  // under its name in `owner` with objectsByName.
  void listObjects(const MapLayer& layer, int owner, int array, lua_Integer& next) {
    for (std::uint32_t i = 0; i < layer.objectCount; ++i) {
      const MapObject& object = layer.objects[i];
      if (!objectListed(object)) continue;
      lua_newtable(L_);
      const int table = lua_gettop(L_);
      // A layer's objects are a slice of the map's array, so the pointer difference is the
      // map-wide index: in a layer whose slice starts at 5, i = 2 gives 7.
      fillObject(table, static_cast<std::uint32_t>(&object - map_.objects));
      // Of two objects with one name the later takes the key in the owner; both stay in the array.
      // The table is pushed again because the rawseti below still needs the first copy.
      if (options_.objectsByName) {
        lua_pushstring(L_, object.name);
        lua_pushvalue(L_, table);
        lua_rawset(L_, owner);
      }
      lua_rawseti(L_, array, next++);
    }
  }

  void pushImages(const MapLayer& layer) {
    lua_createtable(L_, layer.imageCount, 0);
    const int images = lua_gettop(L_);
    for (std::uint16_t i = 0; i < layer.imageCount; ++i) {
      const MapImage& image = layer.images[i];
      // A chunk has no resource when the map's renderChunks parameter turned its picture off. The
      // list ends there, so the array has no holes.
      if (!image.image) break;
      lua_createtable(L_, 0, 6);
      const int entry = lua_gettop(L_);
      setNumberField(L_, entry, "x", image.x);
      setNumberField(L_, entry, "y", image.y);
      pushResourceHandle(L_, image.image);
      setField(L_, entry, "image");
      if (image.chunk != 0xFFFF && image.chunk < map_.gridCount) {
        // The chunk's own cells, not the neighbours that reach into it.
        const ShownCells shown =
            shownCells(map_.grids[image.chunk], map_.tileWidth, map_.tileHeight);
        setIntegerField(L_, entry, "numCols", shown.columns);
        setIntegerField(L_, entry, "numRows", shown.rows);
        lua_newtable(L_);
        setField(L_, entry, "tileView");
      }
      lua_rawseti(L_, images, static_cast<lua_Integer>(i) + 1);
    }
  }

  void setProperties(int table, const PropertyList& list) {
    for (std::uint16_t i = 0; i < list.count; ++i) {
      // The object's table may not exist yet, so owner, name and index + 1 are appended for
      // resolveReferences. With 3 values pending, the next triple fills slots 4 to 6.
      if (list.types[i] == 5) {
        const lua_Integer at = static_cast<lua_Integer>(lua_rawlen(L_, pending_));
        lua_pushvalue(L_, table);
        lua_rawseti(L_, pending_, at + 1);
        lua_pushstring(L_, list.names[i].string);
        lua_rawseti(L_, pending_, at + 2);
        lua_pushinteger(L_, static_cast<lua_Integer>(list.values[i].integer) + 1);
        lua_rawseti(L_, pending_, at + 3);
        continue;
      }
      lua_pushstring(L_, list.names[i].string);
      pushPropertyValue(L_, list.types[i], list.values[i]);
      lua_rawset(L_, table);
    }
  }

  void joinScripts(int table, const char* className) {
    if (!options_.classToScript) return;
    Resource* script = getResource("Script", className);
    lua_pushvalue(L_, table);
    // Entry i of scripts_ belongs to the table at i + 1 here. Both lists must grow together, since
    // applyScripts pairs them by position.
    lua_rawseti(L_, scriptTables_, static_cast<lua_Integer>(scripts_.size()) + 1);
    scripts_.push_back(script);
  }

  lua_State* L_;
  const MapData& map_;
  const MapBlobOptions& options_;
  int objectIndex_ = 0, pending_ = 0, scriptTables_ = 0;
  std::vector<Resource*> scripts_;
};

// The trailing tables of a call with `fixed` leading arguments: options at
// fixed + 1 and the table at fixed + 2, created when missing; a given table
// argument that is not a table raises "invalid blob".
void completeArguments(lua_State* L, int fixed) {
  // Taken once, before the stack changes, so that both tests below see the caller's count. With
  // fixed = 2, one argument is padded to two and gets both tables; three get only the last table;
  // five are cut to four. An explicit nil in the last place counts as given and is refused.
  const int given = lua_gettop(L);
  if (given <= fixed) {
    lua_settop(L, fixed);
    lua_newtable(L);
  }
  if (given <= fixed + 1) lua_newtable(L);
  lua_settop(L, fixed + 2);
  if (!lua_istable(L, fixed + 2)) raiseLuaError(L, "invalid blob");
}

// makeMapLayerBlob and makeMapObjectBlob.
int makePartBlob(lua_State* L, bool layer) {
  completeArguments(L, 2);
  const MapBlobOptions options = readOptions(L, 3);
  Resource* map = checkResourceAt(L, 1, "Map");
  // What Lua cannot convert to an integer reads as 0 and so picks the first layer or object.
  const lua_Integer index = lua_tointegerx(L, 2, nullptr);
  return guardBinding(L, [&] {
    MapHold hold(map);
    const MapData* data = hold.data();
    // A map without a payload counts as having no parts, so the range test returns the table
    // unfilled before data is dereferenced.
    const lua_Integer count = !data ? 0 : layer ? data->layerCount : data->objectCount;
    if (index < 0 || index >= count) {
      lua_settop(L, 4);
      return 1;
    }
    {
      MapTables tables(L, *data, options);
      if (layer)
        tables.fillLayer(4, static_cast<std::uint16_t>(index));
      else
        tables.fillObject(4, static_cast<std::uint32_t>(index));
      tables.resolveReferences();
      if (options.classToScript) tables.applyScripts(3);
    }
    lua_settop(L, 4);
    return 1;
  });
}

}  // namespace

int luaMakeMapBlob(lua_State* L) {
  completeArguments(L, 1);
  const MapBlobOptions options = readOptions(L, 2);
  Resource* map = checkResourceAt(L, 1, "Map");
  return guardBinding(L, [&] {
    MapHold hold(map);
    if (const MapData* data = hold.data()) {
      MapTables tables(L, *data, options);
      tables.fillMap(3);
      if (options.classToScript) tables.applyScripts(3);
    }
    lua_settop(L, 3);
    return 1;
  });
}

int luaMakeMapLayerBlob(lua_State* L) { return makePartBlob(L, true); }
int luaMakeMapObjectBlob(lua_State* L) { return makePartBlob(L, false); }

namespace {

// The tile value argument: an integer, else 0.
lua_Integer tileValueAt(lua_State* L, int index) {
  // Lua also converts a float with an integral value, so 5.0 gives 5 while 5.5 gives 0.
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  return isInteger ? value : 0;
}

// Draws `value` of `map` on the current target with an empty locked slot.
void drawTileValue(Resource* map, lua_Integer value) {
  std::lock_guard lock(map->mutex);
  const auto* data = static_cast<const MapData*>(map->payload);
  if (!data || data->rangeCount == 0) return;
  // The whole value, flag bits included, against the last id.
  const auto whole = static_cast<std::uint64_t>(value);
  // A negative value turns into a huge unsigned one and fails the first test. What passes it fits
  // in 32 bits, so the casts lose nothing. The last range exists because a map without ranges
  // returned above.
  if (whole > data->ranges[data->rangeCount - 1].lastId || static_cast<std::uint32_t>(whole) == 0)
    return;
  // Declared after the lock, so it is destroyed before the map's mutex is released.
  LockedTileset slot;
  drawMapTile(*currentTarget, data->ranges, data->rangeCount, static_cast<std::uint32_t>(whole),
              slot);
}

}  // namespace

int luaDrawTile(lua_State* L) {
  Resource* map = checkResourceAt(L, 1, "Map");
  drawTileValue(map, tileValueAt(L, 2));
  return 0;
}

int luaDrawTileAt(lua_State* L) {
  Resource* map = checkResourceAt(L, 1, "Map");
  const lua_Integer value = tileValueAt(L, 2);
  // The arguments are read before the push, since an error raised by the check would skip the pop.
  // A missing coordinate reads as 0.
  const double x = lua_tonumberx(L, 3, nullptr), y = lua_tonumberx(L, 4, nullptr);
  RenderTarget& target = *currentTarget;
  target.pushTransform();
  target.translate(x, y);
  drawTileValue(map, value);
  target.popTransform();
  return 0;
}

void assignMapProperties(lua_State* L, int table, const PropertyList& properties) {
  // The pushes below would shift a relative index.
  table = lua_absindex(L, table);
  for (std::uint16_t i = 0; i < properties.count; ++i) {
    lua_pushstring(L, properties.names[i].string);
    const std::uint8_t type = properties.types[i];
    // Types 5 and 6 take the same branch of pushPropertyValue; the result is the zero-based object
    // index, with no table looked up.
    pushPropertyValue(L, type == 5 ? 6 : type, properties.values[i]);
    lua_settable(L, table);
  }
}

void registerMapApi(lua_State* L) {
  lua_register(L, "makeMapBlob", luaMakeMapBlob);
  lua_register(L, "makeMapLayerBlob", luaMakeMapLayerBlob);
  lua_register(L, "makeMapObjectBlob", luaMakeMapObjectBlob);
  lua_register(L, "drawTile", luaDrawTile);
  lua_register(L, "drawTileAt", luaDrawTileAt);
}

}  // namespace qh
