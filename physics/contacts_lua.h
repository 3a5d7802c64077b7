#pragma once

// Contact handlers: the space's default collision callbacks call the
// "BeginContact", "PreSolve", "PostSolve" and "EndContact" functions of the
// two bodies' objects with a Contact object that lives for one dispatch.

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include "script/class_shell.h"

namespace qh {

// Installs the four callbacks as the space's default handler, with `L` as
// their user data.
void installContactHandlers(cpSpace* space, lua_State* L);

// Calls the handler `name` of both bodies (self, other, contact) and returns
// whether the collision is kept. Never raises.
bool dispatchContact(lua_State* L, cpArbiter* arbiter, const char* name, bool wantsResult);

// The Contact class's properties.
void addContactProperties(ClassShell& shell);

}  // namespace qh
