/*
 * Makes collision shapes from Lua description tables, wraps them in Shape objects, and attaches or
 * destroys them. A description holds a kind number, then plain numbers, with an optional radius
 * field. luaAddShapes collects native shapes through addShapeFromDescription, gives them records
 * and objects through adoptNextShape, and passes the array to attachShapesDeferred;
 * attachShapesToBody then lists them on the body and, if it is active, adds them to the space.
 * Attaching and removing queue themselves again when they would touch a locked space.
 */
#include "physics/shapes_lua.h"

#include <lauxlib.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <new>
#include <string>

#include "core/log.h"
#include "physics/collide_filters_lua.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/shapes.h"
#include "physics/space_guard.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

enum ShapeKind { kCircle = 0, kChain = 1, kEdge = 2, kPolygon = 3, kBox = 4 };

// Used when a description gives no radius. kSegmentRadius serves edges and chains; boxes and
// polygons fall back to 0.
constexpr double kCircleRadius = 8.0;
constexpr double kSegmentRadius = 0.5;

// The values of a description in traversal order. The key stays on the stack
// while the walk is open; close() pops it.
class ValueWalk {
 public:
  // The nil is the start key for lua_next, which needs the last key on top of the stack, so code
  // between two reads must leave the stack balanced.
  ValueWalk(lua_State* L, int table) : L_(L), table_(table) { lua_pushnil(L); }

  bool next(double* value) {
    if (!open_) return false;
    // At the end lua_next has popped the key itself, so close() must not pop again.
    if (lua_next(L_, table_) == 0) {
      open_ = false;
      return false;
    }
    *value = lua_tonumberx(L_, -1, nullptr);
    lua_pop(L_, 1);
    // One bad number marks the whole walk. A value that does not convert to a number reads as 0
    // and counts as finite.
    finite_ = finite_ && std::isfinite(*value);
    return true;
  }
  // The first value: the kind, or -1 when missing or not a number.
  int kind() {
    if (lua_next(L_, table_) == 0) {
      open_ = false;
      return -1;
    }
    int kind = -1;
    // Only the low byte counts, so 260 reads as 4, a box.
    if (lua_type(L_, -1) == LUA_TNUMBER)
      kind = static_cast<int>(lua_tointegerx(L_, -1, nullptr) & 0xFF);
    lua_pop(L_, 1);
    return kind;
  }
  void close() {
    if (open_) lua_pop(L_, 1);
    open_ = false;
  }
  // Whether every number read was finite.
  bool finite() const { return finite_; }

 private:
  lua_State* L_;
  int table_;
  bool open_ = true;
  bool finite_ = true;
};

// The "radius" field: -1 when nil.
double radiusField(lua_State* L, int table) {
  // An explicit -1 reads the same as a missing field and selects the default too.
  lua_pushliteral(L, "radius");
  const bool missing = lua_gettable(L, table) == LUA_TNIL;
  const double radius = missing ? -1.0 : lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
  return radius;
}

bool acceptableRadius(double radius) { return std::isfinite(radius) && radius >= 0.0; }

// The makers return false when the description held a number that is not
// finite or a negative radius (the caller warns), true otherwise.
bool makeCircle(ValueWalk& walk, double field, cpBody* body, std::vector<cpShape*>& out) {
  double radius = field;
  double value = 0.0;
  cpVect centre = cpvzero;
  // The first number after the kind is the radius, the next two the centre: {0, 5, 1, 2} is radius
  // 5 at (1, 2). A radius field wins, but the first number is still consumed. Missing centre
  // values stay 0.
  if (walk.next(&value)) {
    if (field == -1.0) radius = value;
    if (walk.next(&centre.x)) walk.next(&centre.y);
  }
  if (radius == -1.0) radius = kCircleRadius;
  if (!walk.finite() || !acceptableRadius(radius)) return false;
  if (cpShape* circle = cpCircleShapeNew(body, radius, centre)) out.push_back(circle);
  return true;
}

bool makeFourNumberShape(ValueWalk& walk, int kind, double field, cpBody* body,
                         std::vector<cpShape*>& out) {
  double v[4];
  // With fewer than four numbers no shape is made, and true keeps the caller from warning.
  for (double& value : v)
    if (!walk.next(&value)) return true;
  const double radius = field == -1.0 ? (kind == kEdge ? kSegmentRadius : 0.0) : field;
  if (!walk.finite() || !acceptableRadius(radius)) return false;
  if (kind == kEdge) {
    if (cpShape* segment = cpSegmentShapeNew(body, cpv(v[0], v[1]), cpv(v[2], v[3]), radius))
      out.push_back(segment);
    return true;
  }
  // The two opposite corners become a ring that may run clockwise: 0, 0, 2, 1 gives (0,0), (0,1),
  // (2,1), (2,0). convexPieces reverses it where needed, so the script may name the corners in
  // either order.
  const cpVect corners[4] = {cpv(v[0], v[1]), cpv(v[0], v[3]), cpv(v[2], v[3]), cpv(v[2], v[1])};
  makeConvexPolygons(body, 4, corners, radius, out);
  return true;
}

bool makePointShape(lua_State* L, ValueWalk& walk, int table, int kind, double field, cpBody* body,
                    std::vector<cpShape*>& out) {
  const lua_Integer length = luaL_len(L, table);
  // The kind takes one slot and each point two: length 7 gives 3 points, and so does length 8,
  // whose last number is unused.
  const lua_Integer count = length < 1 ? 0 : (length - 1) / 2;
  if (count < (kind == kChain ? 2 : 3)) return true;
  std::vector<cpVect> points;
  try {
    // The length comes from the script and may be too large to allocate; the exception must not
    // escape into Lua.
    points.resize(static_cast<std::size_t>(count));
  } catch (const std::exception&) {
    logError("OOM");
    return true;
  }
  // Holes in the array read as 0.
  for (cpVect& point : points) {
    point = cpvzero;
    if (walk.next(&point.x)) walk.next(&point.y);
  }
  const double radius = field == -1.0 ? (kind == kChain ? kSegmentRadius : 0.0) : field;
  if (!walk.finite() || !acceptableRadius(radius)) return false;
  if (kind == kChain)
    makeSegmentChain(body, points.data(), points.size(), radius, out);
  else
    makeConvexPolygons(body, points.size(), points.data(), radius, out);
  return true;
}

constexpr const char* kShapeKindNames[] = {"SHAPE_CIRCLE", "SHAPE_CHAIN", "SHAPE_EDGE",
                                           "SHAPE_POLYGON", "SHAPE_BOX"};

int getFriction(lua_State* L) { return pushNumber(L, cpShapeGetFriction(shapeValue(L))); }
int setFriction(lua_State* L) {
  cpShape* shape = shapeValue(L);
  const double friction = numberAt(L, 2);
  if (acceptFiniteNonNegative(friction, "friction")) cpShapeSetFriction(shape, friction);
  return 0;
}

int getBounce(lua_State* L) { return pushNumber(L, cpShapeGetElasticity(shapeValue(L))); }
int setBounce(lua_State* L) {
  cpShape* shape = shapeValue(L);
  const double bounce = numberAt(L, 2);
  if (acceptFiniteNonNegative(bounce, "bounce")) cpShapeSetElasticity(shape, bounce);
  return 0;
}

int getSurfaceVelocity(lua_State* L) {
  const cpVect velocity = cpShapeGetSurfaceVelocity(shapeValue(L));
  pushVector(L, velocity.x, velocity.y);
  return 1;
}
int setSurfaceVelocity(lua_State* L) {
  cpShape* shape = shapeValue(L);
  cpVect velocity;
  readVector(L, 2, &velocity.x, &velocity.y);
  // Both components must pass, or the old velocity stays.
  if (acceptFinite(velocity.x, "surfaceVelocity") && acceptFinite(velocity.y, "surfaceVelocity"))
    cpShapeSetSurfaceVelocity(shape, velocity);
  return 0;
}

// The body keeps the mass and moment its script chose.
void afterShapeMassChange(cpShape* shape) { applyBodyMass(*bodyRecordOf(cpShapeGetBody(shape))); }

int getDensity(lua_State* L) { return pushNumber(L, cpShapeGetDensity(shapeValue(L))); }
int setDensity(lua_State* L) {
  cpShape* shape = shapeValue(L);
  const double density = numberAt(L, 2);
  if (!acceptFiniteNonNegative(density, "density")) return 0;
  // Density and area can be finite while their product, the mass, overflows: 1e308 times an area
  // of 100 is infinite.
  if (!std::isfinite(density * cpShapeGetArea(shape))) {
    refuseValue(density, "density");
    return 0;
  }
  // The library recomputes the body's mass from its shapes here, which drops a mass the script
  // chose for the body; the next call restores it.
  cpShapeSetDensity(shape, density);
  afterShapeMassChange(shape);
  return 0;
}

int getMass(lua_State* L) { return pushNumber(L, cpShapeGetMass(shapeValue(L))); }
int setMass(lua_State* L) {
  cpShape* shape = shapeValue(L);
  const double mass = numberAt(L, 2);
  if (!acceptFiniteNonNegative(mass, "mass")) return 0;
  cpShapeSetMass(shape, mass);
  afterShapeMassChange(shape);
  return 0;
}

int getIsSensor(lua_State* L) {
  lua_pushboolean(L, cpShapeGetSensor(shapeValue(L)));
  return 1;
}
int setIsSensor(lua_State* L) {
  cpShape* shape = shapeValue(L);
  cpShapeSetSensor(shape, lua_toboolean(L, 2));
  return 0;
}

int getBody(lua_State* L) {
  // selfRef is 0 while the body is not active, so the script then reads nil.
  pushReference(L, bodyRecordOf(cpShapeGetBody(shapeValue(L)))->selfRef);
  return 1;
}

}  // namespace

void addShapeFromDescription(lua_State* L, int index, cpBody* body, std::vector<cpShape*>& out) {
  // The walk pushes a key, which would shift a relative index such as the -1 from luaAddShapes.
  index = lua_absindex(L, index);
  ValueWalk walk(L, index);
  const int kind = walk.kind();
  // An unknown kind, or a first value that is no number, makes no shape and gives no warning;
  // luaAddShapes relies on this for lists.
  if (kind >= kCircle && kind <= kBox) {
    const double field = radiusField(L, index);
    bool made = false;
    if (field == -1.0 || acceptableRadius(field)) {
      if (kind == kCircle)
        made = makeCircle(walk, field, body, out);
      else if (kind == kEdge || kind == kBox)
        made = makeFourNumberShape(walk, kind, field, body, out);
      else
        made = makePointShape(L, walk, index, kind, field, body, out);
    }
    // The library would fault on such numbers; the author learns why the
    // shape is missing.
    if (!made)
      logWarning(std::string(kShapeKindNames[kind]) +
                 " description refused for a number that is not finite or a negative radius");
  }
  walk.close();
}

int luaAddShapes(lua_State* L) {
  cpBody* body = checkBodyInstance(L, 1)->body;
  const bool shell = lua_istable(L, 3);
  if (shell) checkClassShell(L, 3);
  NewShapes made;
  if (lua_istable(L, 2)) {
    // A table with a metatable is read as a single description, not as a list.
    if (lua_getmetatable(L, 2)) {
      lua_pop(L, 1);
    } else {
      lua_pushnil(L);
      while (lua_next(L, 2) != 0) {
        if (lua_istable(L, -1)) addShapeFromDescription(L, -1, body, made.shapes);
        lua_pop(L, 1);
      }
    }
    // The table itself may be the description. For {0, 8} the loop finds no tables and this call
    // makes the circle; for {{0, 8}} the loop makes it, and this call sees a table as the kind and
    // adds nothing.
    addShapeFromDescription(L, 2, body, made.shapes);
  }

  lua_createtable(L, static_cast<int>(made.shapes.size()), 0);
  const int result = lua_gettop(L);
  lua_Integer next = 1;
  // adoptNextShape leaves the Shape object on the stack for lua_rawseti. If it fails, the script
  // gets the objects made so far.
  while (made.adopted < made.shapes.size() && adoptNextShape(L, made, shell ? 3 : 0))
    lua_rawseti(L, result, next++);
  attachShapesDeferred(L, 1, result);
  return 1;
}

bool adoptNextShape(lua_State* L, NewShapes& shapes, int shellIndex) {
  cpShape* shape = shapes.shapes[shapes.adopted];
  auto* record = new (std::nothrow) ShapeRecord;
  if (record == nullptr) {
    logError("OOM");
    return false;
  }
  cpShapeSetFriction(shape, 0.2);
  cpShapeSetDensity(shape, 1.0);
  cpShapeSetUserData(shape, record);
  ++shapes.adopted;
  pushRecord(L, shape, shapeTag());
  lua_pushvalue(L, -1);
  // The two registry references keep the userdata and the object alive until endLuaObject releases
  // them, even if the script drops both.
  record->valueRef = luaL_ref(L, LUA_REGISTRYINDEX);
  pushClassInstance(L, "Shape", shellIndex);
  lua_pushvalue(L, -1);
  record->objectRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return true;
}

void attachShapesDeferred(lua_State* L, int body, int array) {
  body = lua_absindex(L, body);
  array = lua_absindex(L, array);
  const int top = lua_gettop(L);
  const auto count = static_cast<lua_Integer>(lua_rawlen(L, array));
  lua_pushvalue(L, body);
  // The call may run later, so it gets its own copy: changes the script makes to the returned
  // array do not affect what is attached.
  lua_createtable(L, static_cast<int>(count), 0);
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, array, i);
    lua_rawseti(L, -2, i);
  }
  lua_pushcfunction(L, attachShapesToBody);
  callOrDefer(L, 1, 2);
  lua_settop(L, top);
}

int attachShapesToBody(lua_State* L) {
  PhysicsBody* record = checkBodyInstance(L, 1);
  const bool active = record->blobRef != 0;
  // A locked space takes no new shapes, so the call queues itself with its two arguments. For an
  // inactive body only the list changes, which needs no wait.
  if (active && spaceIsLocked()) {
    lua_settop(L, 2);
    queueLockedOperation(L, attachShapesToBody, 2);
    return 0;
  }
  if (!lua_istable(L, 2)) return 0;
  const lua_Integer count = luaL_len(L, 2);
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, 2, i);
    pushInstanceValue(L, -1);
    auto* shape = static_cast<cpShape*>(checkRecord(L, -1, shapeTag(), 2));
    lua_pop(L, 2);
    ShapeRecord* shapeRecord = shapeRecordOf(shape);
    if (cpShapeGetBody(shape) != record->body || shapeRecord->listed) {
      logWarning("a shape of another body or already attached was not attached again");
      continue;
    }
    record->shapes.push_back(shape);
    shapeRecord->listed = true;
    if (active && cpBodyGetSpace(record->body) == physicsSpace &&
        cpShapeGetSpace(shape) == nullptr) {
      cpSpaceAddShape(physicsSpace, shape);
      // Adding the shape made the library recompute the body's mass, so chosen values are set
      // again.
      applyBodyMass(*record);
    }
  }
  return 0;
}

int luaDestroyShape(lua_State* L) {
  const int count = lua_gettop(L);
  lua_pushcfunction(L, removeShapeNow);
  callOrDefer(L, 1, count);
  return 0;
}

int removeShapeNow(lua_State* L) {
  cpShape* shape = checkShapeInstance(L, 1);
  // A shape outside the space can be freed at once, even while the space is locked.
  cpSpace* space = cpShapeGetSpace(shape);
  if (space != nullptr && spaceIsLocked()) {
    lua_settop(L, 1);
    queueLockedOperation(L, removeShapeNow, 1);
    return 0;
  }
  SpaceCallScope removal(L);
  // Fetched now, because freeShape destroys the shape that leads to the body.
  PhysicsBody* record = bodyRecordOf(cpShapeGetBody(shape));
  // The contacts end here, while the shape's object still exists.
  if (space != nullptr) cpSpaceRemoveShape(space, shape);
  freeShape(L, shape);
  applyBodyMass(*record);
  return 0;
}

void addShapeProperties(ClassShell& shell) {
  shell.addProperty("friction", getFriction, setFriction);
  shell.addProperty("bounce", getBounce, setBounce);
  shell.addProperty("surfaceVelocity", getSurfaceVelocity, setSurfaceVelocity);
  shell.addProperty("density", getDensity, setDensity);
  shell.addProperty("mass", getMass, setMass);
  shell.addProperty("isSensor", getIsSensor, setIsSensor);
  shell.addProperty("body", getBody, nullptr);
}

}  // namespace qh
