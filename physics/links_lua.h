#pragma once

#include <lua.h>

namespace qh {

// linkBodyDistance, linkBodyAngle, linkBodySpin (bodyA, bodyB, kind, options)
// -> a new link object, or nil for a kind the function does not make.
int luaLinkBodyDistance(lua_State* L);
int luaLinkBodyAngle(lua_State* L);
int luaLinkBodySpin(lua_State* L);
// unlinkBodies(link, ...): removeLinkNow through a phase-1 deferred call.
int luaUnlinkBodies(lua_State* L);
// getLinks(body) -> the body's links that are in the space.
int luaGetLinks(lua_State* L);

// The six LINK_* constants and the eight joint classes.
void registerLinkConstants(lua_State* L);
void registerJointClasses(lua_State* L);

}  // namespace qh
