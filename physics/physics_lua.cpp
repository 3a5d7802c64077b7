#include "physics/physics_lua.h"

#include <chipmunk/chipmunk.h>
#include <lauxlib.h>

#include <cmath>
#include <mutex>
#include <string>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "physics/bodies_lua.h"
#include "physics/collide_filters_lua.h"
#include "physics/contacts_lua.h"
#include "physics/debug_lines_lua.h"
#include "physics/links_lua.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/queries_lua.h"
#include "physics/shapes_lua.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// A speed the step cannot use stops the simulation.
int luaSetPhysicsSpeed(lua_State* L) {
  const double speed = numberAt(L, 1);
  physicsSpeed = std::isfinite(speed) && speed >= 0.0 ? speed : 0.0;
  return 0;
}

int luaSetGravity(lua_State* L) {
  const cpVect gravity = cpv(numberAt(L, 1), numberAt(L, 2));
  if (physicsSpace != nullptr && acceptFinite(gravity.x, "gravity") &&
      acceptFinite(gravity.y, "gravity"))
    cpSpaceSetGravity(physicsSpace, gravity);
  return 0;
}

int luaGetGravity(lua_State* L) {
  const cpVect gravity = physicsSpace != nullptr ? cpSpaceGetGravity(physicsSpace) : cpvzero;
  pushVector(L, gravity.x, gravity.y);
  return 1;
}

void setFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcclosure(L, function, 0);
  lua_setglobal(L, name);
}

void setInteger(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setglobal(L, name);
}

void setNumber(lua_State* L, const char* name, double value) {
  lua_pushnumber(L, value);
  lua_setglobal(L, name);
}

void registerBodyClass(lua_State* L) {
  ClassShell body("Body", bodyFinaliser);
  addBodyProperties(body);
  body.addGlobalMethod("AddShapes", "addShapes");
  body.addGlobalMethod("AddMapLayerShapes", "addMapLayerShapes");
  body.addGlobalMethod("AddMapObjectShapes", "addMapObjectShapes");
  body.addGlobalMethod("ApplyForce", "applyForce");
  body.addGlobalMethod("ApplyForceToCenter", "applyForceToCenter");
  body.addGlobalMethod("LinkDistance", "linkBodyDistance");
  body.addGlobalMethod("LinkAngle", "linkBodyAngle");
  body.addGlobalMethod("LinkSpin", "linkBodySpin");
  body.addGlobalMethod("GetLinks", "getLinks");
  body.addGlobalMethod("ToLocal", "worldToLocal");
  body.addGlobalMethod("ToWorld", "localToWorld");
  body.registerClass(L);
}

void registerShapeClass(lua_State* L) {
  ClassShell shape("Shape");
  addShapeProperties(shape);
  addShapeFilterProperties(shape);
  shape.registerClass(L);
}

}  // namespace

void registerPhysicsApi(lua_State* L) {
  if (!createPhysicsSpace(L)) logError("OOM");
  static std::once_flag hookAdded;
  std::call_once(hookAdded, [] { addUpdateHook({stepPhysics, -1}); });
  printLine("Physics module powered by Chipmunk " + std::to_string(CP_VERSION_MAJOR) + "." +
            std::to_string(CP_VERSION_MINOR) + "." + std::to_string(CP_VERSION_RELEASE));
  if (physicsSpace != nullptr) installContactHandlers(physicsSpace, L);

  setFunction(L, "drawPhysicsLines", luaDrawPhysicsLines);
  setFunction(L, "setPhysicsSpeed", luaSetPhysicsSpeed);
  setFunction(L, "addShapes", luaAddShapes);
  setFunction(L, "setGravity", luaSetGravity);
  setFunction(L, "getGravity", luaGetGravity);
  setFunction(L, "raycast", luaRaycast);
  setFunction(L, "aabbCast", luaAabbCast);
  setFunction(L, "makeFilter", luaMakeFilter);
  setFunction(L, "wouldCollide", luaWouldCollide);
  setFunction(L, "applyForce", luaApplyForce);
  setFunction(L, "applyForceToCenter", luaApplyForceToCenter);
  setFunction(L, "worldToLocal", luaWorldToLocal);
  setFunction(L, "localToWorld", luaLocalToWorld);
  setInteger(L, "BODY_STATIC", CP_BODY_TYPE_STATIC);
  setInteger(L, "BODY_DYNAMIC", CP_BODY_TYPE_DYNAMIC);
  setInteger(L, "BODY_KINEMATIC", CP_BODY_TYPE_KINEMATIC);
  setInteger(L, "SHAPE_CIRCLE", 0);
  setInteger(L, "SHAPE_CHAIN", 1);
  setInteger(L, "SHAPE_EDGE", 2);
  setInteger(L, "SHAPE_POLYGON", 3);
  setInteger(L, "SHAPE_BOX", 4);
  setNumber(L, "FILTER_ALL", 4294967295.0);
  setNumber(L, "FILTER_NONE", 0.0);
  setFunction(L, "makeBody", luaMakeBody);
  setFunction(L, "destroyShape", luaDestroyShape);
  setFunction(L, "linkBodyDistance", luaLinkBodyDistance);
  setFunction(L, "linkBodyAngle", luaLinkBodyAngle);
  setFunction(L, "linkBodySpin", luaLinkBodySpin);
  setFunction(L, "unlinkBodies", luaUnlinkBodies);
  setFunction(L, "getLinks", luaGetLinks);

  registerBodyClass(L);
  ClassShell contact("Contact");
  addContactProperties(contact);
  contact.registerClass(L);
  registerLinkConstants(L);
  registerJointClasses(L);
  registerShapeClass(L);
}

}  // namespace qh
