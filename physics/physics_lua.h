#pragma once

// The physics Lua interface.
//
// Start-up seam: the engine services task calls registerPhysicsApi once,
// after the audio interface and with addMapLayerShapes and addMapObjectShapes
// already set as globals (Body's methods take their values here). Shutdown
// calls freePhysicsSpace (physics_space.h) right after the Lua state closed.

#include <lua.h>

namespace qh {

// Creates the space, adds the update hook stepPhysics (priority -1, once per
// process), prints the library version line, installs the contact handlers,
// then registers the globals, constants and classes.
void registerPhysicsApi(lua_State* L);

}  // namespace qh
