#include "physics/map_shapes_lua.h"

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/map/map_data.h"
#include "graphics/map/map_hold.h"
#include "graphics/map/map_lua.h"
#include "physics/physics_records.h"
#include "physics/shapes.h"
#include "physics/shapes_lua.h"
#include "resources/resource_handle.h"
#include "script/class_shell.h"

namespace qh {
namespace {

constexpr double kChainRadius = 0.5;

bool allFinite(const MapShape& shape) {
  for (std::uint16_t i = 0; i < shape.numberCount; ++i)
    if (!std::isfinite(shape.numbers[i])) return false;
  return true;
}

// The shape's points moved by `offset`.
std::vector<cpVect> pointsOf(const MapShape& shape, cpVect offset) {
  std::vector<cpVect> points(shape.numberCount / 2);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = cpvadd(cpv(shape.numbers[2 * i], shape.numbers[2 * i + 1]), offset);
  return points;
}

// Twice the signed area; positive when counter-clockwise.
double doubleArea(const std::vector<cpVect>& points) {
  double area = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    area += cpvcross(points[i], points[(i + 1) % points.size()]);
  return area;
}

// The library's raw polygon needs a convex outline in counter-clockwise
// order: a clockwise one is reversed, anything without area or with a dent
// makes nothing.
bool makeConvexOutline(std::vector<cpVect>& points) {
  if (points.size() < 3) return false;
  const double area = doubleArea(points);
  if (!(std::fabs(area) > 0)) return false;
  if (area < 0) std::reverse(points.begin(), points.end());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cpVect a = points[i], b = points[(i + 1) % points.size()],
                 c = points[(i + 2) % points.size()];
    if (cpvcross(cpvsub(b, a), cpvsub(c, b)) < 0) return false;
  }
  return true;
}

// The shapes of one map shape, whose numbers are around its object's
// position, placed `offset` from the body and appended to `out`; what the
// library cannot simulate makes nothing.
void makeMapShape(cpBody* body, const MapShape& shape, cpVect offset, std::vector<cpShape*>& out) {
  if (!allFinite(shape)) return;
  if (shape.kind == 1) {
    const double radius = shape.numbers[0];
    if (!(radius > 0)) return;
    const cpVect centre = cpvadd(cpv(shape.numbers[1], shape.numbers[2]), offset);
    if (cpShape* circle = cpCircleShapeNew(body, radius, centre)) out.push_back(circle);
  } else if (shape.kind == 2) {
    std::vector<cpVect> points = pointsOf(shape, offset);
    if (!makeConvexOutline(points)) return;
    if (cpShape* polygon =
            cpPolyShapeNewRaw(body, static_cast<int>(points.size()), points.data(), 0.0))
      out.push_back(polygon);
  } else if (shape.kind == 3) {
    const std::vector<cpVect> points = pointsOf(shape, offset);
    if (points.size() < 2) return;
    makeSegmentChain(body, points.data(), points.size(), kChainRadius, out);
  }
}

// Adopts the object's new shapes from `made` into Shape objects with the
// shell at 4, each given the object's properties, appended to `array`.
void adoptObjectShapes(lua_State* L, NewShapes& made, const MapObject& object, int array,
                       lua_Integer& next) {
  while (made.adopted < made.shapes.size()) {
    if (!adoptNextShape(L, made, 4)) {
      // No record: the rest of this object's shapes are freed with `made`.
      return;
    }
    assignMapProperties(L, -1, object.properties);
    lua_rawseti(L, array, next++);
  }
}

// Both globals: the layer's objects (by name when `filterIndex` holds a
// string) or one object.
int addMapShapes(lua_State* L, bool layer) {
  if (lua_gettop(L) == 3) lua_newtable(L);
  lua_settop(L, layer ? 5 : 4);
  cpBody* body = checkBodyInstance(L, 1)->body;
  Resource* map = checkResourceAt(L, 2, "Map");
  if (lua_istable(L, 4)) checkClassShell(L, 4);
  const lua_Integer index = lua_tointegerx(L, 3, nullptr);
  const char* name = layer && lua_type(L, 5) == LUA_TSTRING ? lua_tostring(L, 5) : nullptr;

  MapHold hold(map);
  const MapData* data = hold.data();
  const lua_Integer count = !data ? 0 : layer ? data->layerCount : data->objectCount;
  if (index < 0 || index >= count) return 0;
  const MapObject* objects = layer ? data->layers[index].objects : &data->objects[index];
  const std::uint32_t objectCount = layer ? data->layers[index].objectCount : 1;

  lua_newtable(L);
  const int array = lua_gettop(L);
  lua_Integer next = 1;
  for (std::uint32_t i = 0; i < objectCount; ++i) {
    const MapObject& object = objects[i];
    if (name && std::strcmp(object.name, name) != 0) continue;
    // One body for a whole layer (a static body at the origin, as a rule)
    // has each object's shapes where the object is; one object's shapes go
    // around its body, which the author puts at the object.
    const cpVect offset = layer ? cpv(object.x, object.y) : cpvzero;
    NewShapes made;
    for (std::uint16_t s = 0; s < object.shapeCount; ++s)
      makeMapShape(body, object.shapes[s], offset, made.shapes);
    adoptObjectShapes(L, made, object, array, next);
  }
  if (next == 1) return 0;
  attachShapesDeferred(L, 1, array);
  return 1;
}

}  // namespace

int luaAddMapLayerShapes(lua_State* L) { return addMapShapes(L, true); }
int luaAddMapObjectShapes(lua_State* L) { return addMapShapes(L, false); }

void registerMapShapeApi(lua_State* L) {
  lua_register(L, "addMapLayerShapes", luaAddMapLayerShapes);
  lua_register(L, "addMapObjectShapes", luaAddMapObjectShapes);
}

}  // namespace qh
