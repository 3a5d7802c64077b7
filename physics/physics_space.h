#pragma once

// The one simulation space of the process and its per-frame step.
//
// Start-up seam: the services task calls registerPhysicsApi (physics_lua.h),
// which creates the space, and shutdown calls freePhysicsSpace right after the
// Lua state was closed. Afterwards everything here runs on the game thread
// only, without locks.

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include <vector>

namespace qh {

extern cpSpace* physicsSpace;
extern double physicsSpeed;
// Bodies moved by a script since the last step (each listed once).
extern std::vector<cpBody*> movedBodies;

// Creates and configures the space for the state `L` (gravity, collision
// bias). False when the library could not make it.
bool createPhysicsSpace(lua_State* L);
// Frees the space and forgets the state; the bodies must be gone already.
void freePhysicsSpace();
// The state the space serves (null without a space).
lua_State* physicsLuaState();

// Lists a body moved by a script, once until the next step.
void markBodyMoved(cpBody* body);
// Takes a freed body out of movedBodies.
void forgetMovedBody(cpBody* body);
// Reindexes every listed body that is in the space and empties the list. Not
// while the space is locked.
void reindexMovedBodies();

// Update hook (priority -1): reindexes and empties movedBodies, then one step
// of physicsSpeed. Dynamic bodies without positive mass and moment are held
// in place for the step; calls that met the locked space run afterwards.
void stepPhysics();

}  // namespace qh
