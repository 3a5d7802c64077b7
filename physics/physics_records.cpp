/*
 * Ties native bodies and shapes to their Lua objects, and cuts that tie before native memory goes.
 * The records hold registry references, with 0 for none; freeShape unlists a shape, lets
 * endLuaObject end its Lua side and only then frees it. The accept functions screen numbers from
 * scripts before setters pass them on.
 */
#include "physics/physics_records.h"

#include <lauxlib.h>
#include "physics/chipmunk_internals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "resources/engine_userdata.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"

namespace qh {

const RecordTag& bodyTag() {
  // The tag is looked up once, on the first call, and the reference is kept.
  static const RecordTag& tag = recordTag("Body");
  return tag;
}

const RecordTag& shapeTag() {
  static const RecordTag& tag = recordTag("Shape");
  return tag;
}

PhysicsBody* checkBodyInstance(lua_State* L, int index) {
  return static_cast<PhysicsBody*>(checkInstanceRecord(L, index, bodyTag()));
}

cpShape* checkShapeInstance(lua_State* L, int index) {
  return static_cast<cpShape*>(checkInstanceRecord(L, index, shapeTag()));
}

cpShape* shapeValue(lua_State* L) { return static_cast<cpShape*>(checkRecord(L, 1, shapeTag())); }

void pushReference(lua_State* L, int reference) {
  // luaL_ref hands out no 0, so 0 can stand for no reference.
  if (reference == 0)
    lua_pushnil(L);
  else
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
}

void releaseReference(lua_State* L, int& reference) {
  if (reference != 0) luaL_unref(L, LUA_REGISTRYINDEX, reference);
  reference = 0;
}

void endLuaObject(lua_State* L, int& objectRef, int& valueRef) {
  if (valueRef != 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, valueRef);
    // A script may still hold this userdata; the null pointer keeps it from leading to the freed
    // object.
    if (auto* userdata = toEngineUserdata(L, -1)) userdata->pointer = nullptr;
    lua_pop(L, 1);
  }
  if (objectRef != 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectRef);
    if (lua_istable(L, -1)) {
      lua_pushnil(L);
      lua_setmetatable(L, -2);
      lua_pushliteral(L, "V_");
      lua_pushnil(L);
      lua_rawset(L, -3);
    }
    lua_pop(L, 1);
  }
  releaseReference(L, valueRef);
  releaseReference(L, objectRef);
}

void freeShape(lua_State* L, cpShape* shape) {
  ShapeRecord* record = shapeRecordOf(shape);
  if (record != nullptr && record->listed) {
    // Must come before cpShapeFree, since the body is reached through the shape. The erase shifts
    // the vector, so no caller may be iterating over it.
    std::vector<cpShape*>& shapes = bodyRecordOf(cpShapeGetBody(shape))->shapes;
    const auto found = std::find(shapes.begin(), shapes.end(), shape);
    if (found != shapes.end()) shapes.erase(found);
  }
  if (record != nullptr) {
    endLuaObject(L, record->objectRef, record->valueRef);
    delete record;
  }
  cpShapeFree(shape);
}

void applyBodyMass(PhysicsBody& record) {
  cpBody* body = record.body;
  if (cpBodyGetType(body) != CP_BODY_TYPE_DYNAMIC) return;
  // This overwrites mass and moment with the shapes' totals, so the chosen values go in
  // afterwards. With savedMass 5 and savedMoment 0, the mass ends as 5 and the moment stays that
  // of the shapes.
  cpBodyAccumulateMassFromShapes(body);
  if (record.savedMoment > 0.0) cpBodySetMoment(body, record.savedMoment);
  if (record.savedMass > 0.0) cpBodySetMass(body, record.savedMass);
}

bool refuseValue(double value, std::string_view property) {
  // NaN is spelled out because printf may show it with a sign.
  char number[32] = "nan";
  if (!std::isnan(value)) std::snprintf(number, sizeof number, "%.17g", value);
  logWarning(std::string("refused ") + number + " for '" + std::string(property) + "'");
  return false;
}

bool acceptFinite(double value, std::string_view property) {
  // refuseValue returns false, so one expression both warns and fails the test.
  return std::isfinite(value) || refuseValue(value, property);
}

bool acceptFiniteNonNegative(double value, std::string_view property) {
  return (std::isfinite(value) && value >= 0.0) || refuseValue(value, property);
}

int pushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

int pushVectorOf(lua_State* L, cpVect v) {
  pushVector(L, v.x, v.y);
  return 1;
}

}  // namespace qh
