/*
 * Exposes Chipmunk bodies to Lua as properties and functions. A PhysicsBody record ties together
 * the cpBody, its Lua value, its shapes and its links. Property accessors get the body value as
 * argument 1, while the force and conversion functions get a Body instance. Setters check numbers
 * before they reach Chipmunk, because one NaN or infinite position would spread through the
 * simulation. A refused value leaves the body as it was.
 */
#include "physics/bodies_lua.h"

#include <lauxlib.h>
#include "physics/chipmunk_internals.h"

#include <cmath>
#include <new>

#include "core/log.h"
#include "physics/links.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/space_guard.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

PhysicsBody* bodyValue(lua_State* L) {
  return static_cast<PhysicsBody*>(checkRecord(L, 1, bodyTag()));
}

int getBodyAngle(lua_State* L) { return pushNumber(L, cpBodyGetAngle(bodyValue(L)->body)); }
int setBodyAngle(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double angle = numberAt(L, 2);
  if (!acceptFinite(angle, "angle")) return 0;
  cpBodySetAngle(body, angle);
  // Setting the angle or position directly bypasses the simulation step, so the body is noted as
  // moved.
  markBodyMoved(body);
  return 0;
}

int getSpin(lua_State* L) { return pushNumber(L, cpBodyGetAngularVelocity(bodyValue(L)->body)); }
int setSpin(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double spin = numberAt(L, 2);
  if (acceptFinite(spin, "spin")) cpBodySetAngularVelocity(body, spin);
  return 0;
}

int getIsActive(lua_State* L) {
  // Active means that the body is currently in a space.
  lua_pushboolean(L, cpBodyGetSpace(bodyValue(L)->body) != nullptr);
  return 1;
}

int getIsAwake(lua_State* L) {
  lua_pushboolean(L, !cpBodyIsSleeping(bodyValue(L)->body));
  return 1;
}
// Sleeping is not enabled in the space, so false is ignored.
int setIsAwake(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  if (lua_toboolean(L, 2)) cpBodyActivate(body);
  return 0;
}

int getBodyMass(lua_State* L) { return pushNumber(L, cpBodyGetMass(bodyValue(L)->body)); }
int setBodyMass(lua_State* L) {
  PhysicsBody* record = bodyValue(L);
  const double mass = numberAt(L, 2);
  if (!acceptFiniteNonNegative(mass, "mass")) return 0;
  // The mass is kept in the record as well as in the body, because a type change overwrites the
  // body's own mass. setType applies the record again afterwards.
  record->savedMass = mass;
  applyBodyMass(*record);
  return 0;
}

int getSpinResist(lua_State* L) { return pushNumber(L, cpBodyGetMoment(bodyValue(L)->body)); }
// Infinite stays allowed: a body that never rotates.
int setSpinResist(lua_State* L) {
  PhysicsBody* record = bodyValue(L);
  const double moment = numberAt(L, 2);
  // NaN needs its own test, as it would pass the comparison with 0.
  if (std::isnan(moment) || moment < 0.0) {
    refuseValue(moment, "spinResist");
    return 0;
  }
  record->savedMoment = moment;
  applyBodyMass(*record);
  return 0;
}

void addShapeArea(cpBody*, cpShape* shape, void* sum) {
  *static_cast<double*>(sum) += cpShapeGetArea(shape);
}
// Adds up the areas of the attached shapes; a body without shapes gives 0.
int getArea(lua_State* L) {
  double sum = 0.0;
  cpBodyEachShape(bodyValue(L)->body, addShapeArea, &sum);
  return pushNumber(L, sum);
}

int getBlob(lua_State* L) {
  pushReference(L, bodyValue(L)->blobRef);
  return 1;
}

int getType(lua_State* L) {
  return pushNumber(L, static_cast<double>(cpBodyGetType(bodyValue(L)->body)));
}
int setType(lua_State* L) {
  PhysicsBody* record = bodyValue(L);
  cpBody* body = record->body;
  const double value = numberAt(L, 2);
  const double type = std::trunc(value);
  if (!std::isfinite(value) || (type != 0.0 && type != 1.0 && type != 2.0)) {
    refuseValue(value, "type");
    return 0;
  }
  // Chipmunk does not allow a type change while the space is stepping. The stack is cut to the
  // body and the value, which are then queued so that this same function can run again later.
  if (cpBodyGetSpace(body) != nullptr && spaceIsLocked()) {
    lua_settop(L, 2);
    queueLockedOperation(L, setType, 2);
    return 0;
  }
  const auto bodyType = static_cast<cpBodyType>(static_cast<int>(type));
  if (bodyType == CP_BODY_TYPE_KINEMATIC) {
    // A body that becomes kinematic keeps moving.
    const cpVect velocity = cpBodyGetVelocity(body);
    const double spin = cpBodyGetAngularVelocity(body);
    cpBodySetType(body, bodyType);
    cpBodySetVelocity(body, velocity);
    cpBodySetAngularVelocity(body, spin);
  } else {
    cpBodySetType(body, bodyType);
    applyBodyMass(*record);
  }
  return 0;
}

int getX(lua_State* L) { return pushNumber(L, cpBodyGetPosition(bodyValue(L)->body).x); }
int setX(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double x = numberAt(L, 2);
  if (!acceptFinite(x, "x")) return 0;
  // The position is set as a whole, so the other coordinate is read back and passed on unchanged.
  cpBodySetPosition(body, cpv(x, cpBodyGetPosition(body).y));
  markBodyMoved(body);
  return 0;
}

int getY(lua_State* L) { return pushNumber(L, cpBodyGetPosition(bodyValue(L)->body).y); }
int setY(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double y = numberAt(L, 2);
  if (!acceptFinite(y, "y")) return 0;
  cpBodySetPosition(body, cpv(cpBodyGetPosition(body).x, y));
  markBodyMoved(body);
  return 0;
}

int getVx(lua_State* L) { return pushNumber(L, cpBodyGetVelocity(bodyValue(L)->body).x); }
int setVx(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double vx = numberAt(L, 2);
  if (acceptFinite(vx, "vx")) cpBodySetVelocity(body, cpv(vx, cpBodyGetVelocity(body).y));
  return 0;
}

int getVy(lua_State* L) { return pushNumber(L, cpBodyGetVelocity(bodyValue(L)->body).y); }
int setVy(lua_State* L) {
  cpBody* body = bodyValue(L)->body;
  const double vy = numberAt(L, 2);
  if (acceptFinite(vy, "vy")) cpBodySetVelocity(body, cpv(cpBodyGetVelocity(body).x, vy));
  return 0;
}

// Writes to out before checking, so callers may use the vector only when this returns true. A bad
// x ends the check before y is looked at.
bool readFiniteVector(lua_State* L, int index, const char* what, cpVect* out) {
  readVector(L, index, &out->x, &out->y);
  return acceptFinite(out->x, what) && acceptFinite(out->y, what);
}

}  // namespace

// Builds the record, the cpBody and the Lua value in that order, so a failed allocation has only
// the record to delete. Failure returns no value, which a script sees as nil.
int luaMakeBody(lua_State* L) {
  const bool shell = lua_istable(L, 1);
  if (shell) checkClassShell(L, 1);
  auto* record = new (std::nothrow) PhysicsBody;
  if (record == nullptr) {
    logError("OOM");
    return 0;
  }
  record->body = cpBodyNew(0.0, 0.0);
  if (record->body == nullptr) {
    logError("OOM");
    delete record;
    return 0;
  }
  // Lets code that holds only the cpBody find its record.
  cpBodySetUserData(record->body, record);
  pushRecord(L, record, bodyTag());
  // luaL_ref pops what it stores, so a copy is pushed and the original stays for the class
  // instance. The reference keeps the value from being collected until the finaliser releases it.
  lua_pushvalue(L, -1);
  record->valueRef = luaL_ref(L, LUA_REGISTRYINDEX);
  pushClassInstance(L, "Body", shell ? 1 : 0);
  return 1;
}

// Takes the body out of its space if needed, then frees links, shapes and the body, in that order,
// because links and shapes point at the body. The two loops rely on freeLink and freeShape
// removing the freed entry from the record's list; otherwise they would not end.
int bodyFinaliser(lua_State* L) {
  if (lua_isnil(L, 1)) return 0;
  auto* record = static_cast<PhysicsBody*>(checkRecord(L, 1, bodyTag()));
  cpBody* body = record->body;
  if (cpBodyGetSpace(body) != nullptr) {
    // Only when the state closes with the body still in the space; a locked
    // space keeps it (and leaks it) rather than freeing what the step uses.
    if (spaceIsLocked()) return 0;
    cpSpace* space = cpBodyGetSpace(body);
    removeBodyLinksFromSpace(*record);
    // A shape can belong to the body without being in the space, and Chipmunk accepts only the
    // removal of shapes that are.
    for (cpShape* shape : record->shapes)
      if (cpShapeGetSpace(shape) == space) cpSpaceRemoveShape(space, shape);
    cpSpaceRemoveBody(space, body);
    releaseReference(L, record->blobRef);
    releaseReference(L, record->selfRef);
  }
  while (!record->links.empty()) freeLink(L, record->links.front());
  while (!record->shapes.empty()) freeShape(L, record->shapes.front());
  // Done before the body is freed, so that no pointer to it stays among the moved bodies.
  forgetMovedBody(body);
  int noObject = 0;
  endLuaObject(L, noObject, record->valueRef);
  cpBodyFree(body);
  delete record;
  return 0;
}

int luaApplyForce(lua_State* L) {
  cpBody* body = checkBodyInstance(L, 1)->body;
  cpVect force;
  cpVect point;
  // The point is in world coordinates. Both vectors must be finite, or no force is applied at all.
  if (readFiniteVector(L, 2, "force", &force) && readFiniteVector(L, 3, "point", &point))
    cpBodyApplyForceAtWorldPoint(body, force, point);
  return 0;
}

// Uses the body's position as the point, so the force adds no spin as long as the centre of
// gravity lies at the body's origin.
int luaApplyForceToCenter(lua_State* L) {
  cpBody* body = checkBodyInstance(L, 1)->body;
  cpVect force;
  if (readFiniteVector(L, 2, "force", &force))
    cpBodyApplyForceAtWorldPoint(body, force, cpBodyGetPosition(body));
  return 0;
}

namespace {

// Shared by both directions. For an unrotated body at (10, 0), local (2, 0) is world (12, 0). The
// body is only read.
int pushConvertedPoint(lua_State* L, cpVect (*convert)(const cpBody*, cpVect)) {
  cpBody* body = checkBodyInstance(L, 1)->body;
  cpVect point;
  readVector(L, 2, &point.x, &point.y);
  const cpVect converted = convert(body, point);
  pushVector(L, converted.x, converted.y);
  return 1;
}

}  // namespace

int luaWorldToLocal(lua_State* L) { return pushConvertedPoint(L, cpBodyWorldToLocal); }
int luaLocalToWorld(lua_State* L) { return pushConvertedPoint(L, cpBodyLocalToWorld); }

// isActive, area and blob are registered without a setter.
void addBodyProperties(ClassShell& shell) {
  shell.addProperty("angle", getBodyAngle, setBodyAngle);
  shell.addProperty("spin", getSpin, setSpin);
  shell.addProperty("isActive", getIsActive, nullptr);
  shell.addProperty("isAwake", getIsAwake, setIsAwake);
  shell.addProperty("mass", getBodyMass, setBodyMass);
  shell.addProperty("spinResist", getSpinResist, setSpinResist);
  shell.addProperty("area", getArea, nullptr);
  shell.addProperty("blob", getBlob, nullptr);
  shell.addProperty("type", getType, setType);
  shell.addProperty("x", getX, setX);
  shell.addProperty("vx", getVx, setVx);
  shell.addProperty("y", getY, setY);
  shell.addProperty("vy", getVy, setVy);
}

}  // namespace qh
