#pragma once

// What blob activation needs of the physics layer: putting an attached Body
// instance into the physics space and taking it out again. Physics fills the
// seam when it registers its Lua interface; no Body exists before that.

#include <lua.h>

namespace qh {

struct BodyActivationHooks {
  void (*activate)(lua_State* L, int bodyIndex, int ownerIndex) = nullptr;
  void (*deactivate)(lua_State* L, int bodyIndex) = nullptr;
};

void setBodyActivationHooks(const BodyActivationHooks& hooks);

// The Body instance at `bodyIndex` goes into the space, owned by the blob at
// `ownerIndex`. Raises the argument check error for a value that is not a
// Body.
void activateBody(lua_State* L, int bodyIndex, int ownerIndex);
// The Body instance at `bodyIndex` leaves the space.
void deactivateBody(lua_State* L, int bodyIndex);

}  // namespace qh
