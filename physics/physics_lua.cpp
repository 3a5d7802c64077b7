/*
 * Makes the simulation space and gives a Lua state its physics interface. registerPhysicsApi first
 * sets up the native side (activation, space, update hook, contact handlers), then sets the global
 * functions and constants, and registers the classes after them, because Body takes many of its
 * methods from globals by name. The functions defined here deal with speed and gravity; the other
 * globals come from neighbouring modules. Speed and gravity act through physicsSpeed and
 * physicsSpace, which stepPhysics reads on each run.
 */
#include "physics/physics_lua.h"

#include <chipmunk/chipmunk.h>
#include <lauxlib.h>

#include <cmath>
#include <mutex>
#include <string>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "physics/bodies_lua.h"
#include "physics/body_activation.h"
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
  // NaN, infinite and negative speeds all become 0, so stepPhysics still runs but hands the
  // library a time step of 0.
  physicsSpeed = std::isfinite(speed) && speed >= 0.0 ? speed : 0.0;
  return 0;
}

int luaSetGravity(lua_State* L) {
  const cpVect gravity = cpv(numberAt(L, 1), numberAt(L, 2));
  // Both components must be finite, or the old gravity stays whole. The test stops at the first
  // bad one, so a call warns at most once.
  if (physicsSpace != nullptr && acceptFinite(gravity.x, "gravity") &&
      acceptFinite(gravity.y, "gravity"))
    cpSpaceSetGravity(physicsSpace, gravity);
  return 0;
}

int luaGetGravity(lua_State* L) {
  // Without a space the script still gets a vector, of zeros, and not nil.
  const cpVect gravity = physicsSpace != nullptr ? cpSpaceGetGravity(physicsSpace) : cpvzero;
  pushVector(L, gravity.x, gravity.y);
  return 1;
}

void setNumber(lua_State* L, const char* name, double value) {
  lua_pushnumber(L, value);
  lua_setglobal(L, name);
}

void registerBodyClass(lua_State* L) {
  ClassShell body("Body", bodyFinaliser);
  addBodyProperties(body);
  // The first name is the method, the second the global whose value it takes, so these globals
  // must be set before this function runs.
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
  installBodyActivation();
  // A failure is only logged and registration goes on, which is why the functions above test
  // physicsSpace for null.
  if (!createPhysicsSpace(L)) logError("OOM");
  static std::once_flag hookAdded;
  // The flag belongs to the process, not to the Lua state: a second registration must not add the
  // hook again, or physics would step twice per update.
  std::call_once(hookAdded, [] { addUpdateHook({stepPhysics, -1}); });
  printLine("Physics module powered by Chipmunk " + std::to_string(CP_VERSION_MAJOR) + "." +
            std::to_string(CP_VERSION_MINOR) + "." + std::to_string(CP_VERSION_RELEASE));
  if (physicsSpace != nullptr) installContactHandlers(physicsSpace, L);

  lua_register(L, "drawPhysicsLines", luaDrawPhysicsLines);
  lua_register(L, "setPhysicsSpeed", luaSetPhysicsSpeed);
  lua_register(L, "addShapes", luaAddShapes);
  lua_register(L, "setGravity", luaSetGravity);
  lua_register(L, "getGravity", luaGetGravity);
  lua_register(L, "raycast", luaRaycast);
  lua_register(L, "aabbCast", luaAabbCast);
  lua_register(L, "makeFilter", luaMakeFilter);
  lua_register(L, "wouldCollide", luaWouldCollide);
  lua_register(L, "applyForce", luaApplyForce);
  lua_register(L, "applyForceToCenter", luaApplyForceToCenter);
  lua_register(L, "worldToLocal", luaWorldToLocal);
  lua_register(L, "localToWorld", luaLocalToWorld);
  setGlobalInteger(L, "BODY_STATIC", CP_BODY_TYPE_STATIC);
  setGlobalInteger(L, "BODY_DYNAMIC", CP_BODY_TYPE_DYNAMIC);
  setGlobalInteger(L, "BODY_KINEMATIC", CP_BODY_TYPE_KINEMATIC);
  // These five values are the ShapeKind numbers in physics/shapes_lua.cpp, where they also index
  // the kind names; change both together.
  setGlobalInteger(L, "SHAPE_CIRCLE", 0);
  setGlobalInteger(L, "SHAPE_CHAIN", 1);
  setGlobalInteger(L, "SHAPE_EDGE", 2);
  setGlobalInteger(L, "SHAPE_POLYGON", 3);
  setGlobalInteger(L, "SHAPE_BOX", 4);
  // 4294967295 is 2 to the power 32, minus 1: all 32 bits set.
  setNumber(L, "FILTER_ALL", 4294967295.0);
  setNumber(L, "FILTER_NONE", 0.0);
  lua_register(L, "makeBody", luaMakeBody);
  lua_register(L, "destroyShape", luaDestroyShape);
  lua_register(L, "linkBodyDistance", luaLinkBodyDistance);
  lua_register(L, "linkBodyAngle", luaLinkBodyAngle);
  lua_register(L, "linkBodySpin", luaLinkBodySpin);
  lua_register(L, "unlinkBodies", luaUnlinkBodies);
  lua_register(L, "getLinks", luaGetLinks);

  registerBodyClass(L);
  ClassShell contact("Contact");
  addContactProperties(contact);
  contact.registerClass(L);
  registerLinkConstants(L);
  registerJointClasses(L);
  registerShapeClass(L);
}

}  // namespace qh
