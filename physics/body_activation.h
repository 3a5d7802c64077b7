#pragma once

// Blob activation's side of the physics layer: putting an attached Body
// instance into the physics space and taking it out again.

#include <lua.h>

namespace qh {

// The Body instance at `bodyIndex` goes into the space, owned by the blob at
// `ownerIndex`. Raises the argument check error for a value that is not a
// Body.
void activatePhysicsBody(lua_State* L, int bodyIndex, int ownerIndex);
// The Body instance at `bodyIndex` leaves the space.
void deactivatePhysicsBody(lua_State* L, int bodyIndex);

// Fills the blobs' body activation seam with the two above.
void installBodyActivation();

}  // namespace qh
