#include "physics/body_activation.h"

#include <lauxlib.h>

#include <cstddef>

#include "physics/links.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/space_guard.h"
#include "script/body_activation.h"
#include "script/class_shell.h"

namespace qh {
namespace {

// Replays of calls that met a locked space: arguments as queued.
int activateBodyLater(lua_State* L) {
  activatePhysicsBody(L, 1, 2);
  return 0;
}

int deactivateBodyLater(lua_State* L) {
  deactivatePhysicsBody(L, 1);
  return 0;
}

}  // namespace

void activatePhysicsBody(lua_State* L, int bodyIndex, int ownerIndex) {
  bodyIndex = lua_absindex(L, bodyIndex);
  ownerIndex = lua_absindex(L, ownerIndex);
  PhysicsBody* record = checkBodyInstance(L, bodyIndex);
  cpBody* body = record->body;
  if (cpBodyGetSpace(body) != nullptr || physicsSpace == nullptr) return;
  if (spaceIsLocked()) {
    lua_pushvalue(L, bodyIndex);
    lua_pushvalue(L, ownerIndex);
    queueLockedOperation(L, activateBodyLater, 2);
    return;
  }
  cpSpaceAddBody(physicsSpace, body);
  for (cpShape* shape : record->shapes)
    if (cpShapeGetSpace(shape) == nullptr) cpSpaceAddShape(physicsSpace, shape);
  lua_pushvalue(L, bodyIndex);
  record->selfRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, ownerIndex);
  record->blobRef = luaL_ref(L, LUA_REGISTRYINDEX);
  applyBodyMass(*record);
  // Links whose other body is active too, and that can act, join the space.
  for (std::size_t i = 0; i < record->links.size(); ++i) syncLinkMembership(record->links[i]);
}

void deactivatePhysicsBody(lua_State* L, int bodyIndex) {
  bodyIndex = lua_absindex(L, bodyIndex);
  PhysicsBody* record = checkBodyInstance(L, bodyIndex);
  cpBody* body = record->body;
  if (physicsSpace == nullptr || cpBodyGetSpace(body) != physicsSpace) return;
  if (spaceIsLocked()) {
    lua_pushvalue(L, bodyIndex);
    queueLockedOperation(L, deactivateBodyLater, 1);
    return;
  }
  {
    SpaceCallScope removal(L);
    cpSpaceRemoveBody(physicsSpace, body);
    // The removals' contact handlers may run scripts that free shapes of this
    // very list, so it is walked by index until no shape is left in the space.
    for (bool removed = true; removed;) {
      removed = false;
      for (std::size_t i = 0; i < record->shapes.size(); ++i) {
        cpShape* shape = record->shapes[i];
        if (cpShapeGetSpace(shape) != physicsSpace) continue;
        cpSpaceRemoveShape(physicsSpace, shape);
        removed = true;
      }
    }
    removeBodyLinksFromSpace(*record);
    // The contact handlers of the removals still found both objects; only now
    // are they let go.
    releaseReference(L, record->blobRef);
    releaseReference(L, record->selfRef);
  }
}

void installBodyActivation() {
  setBodyActivationHooks({activatePhysicsBody, deactivatePhysicsBody});
}

}  // namespace qh
