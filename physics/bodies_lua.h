#pragma once

#include <lua.h>

#include "script/class_shell.h"

namespace qh {

// makeBody([shell]): a new inactive dynamic Body.
int luaMakeBody(lua_State* L);
// applyForce(body, force, point), applyForceToCenter(body, force),
// worldToLocal(body, point), localToWorld(body, point).
int luaApplyForce(lua_State* L);
int luaApplyForceToCenter(lua_State* L);
int luaWorldToLocal(lua_State* L);
int luaLocalToWorld(lua_State* L);

// The Body class: its thirteen properties and finaliser. The methods are
// aliases of globals, added by the registration.
void addBodyProperties(ClassShell& shell);
int bodyFinaliser(lua_State* L);

}  // namespace qh
