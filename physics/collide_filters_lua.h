#pragma once

// The Lua forms of shape filters: the number 4294967295 (everything), any
// other number (nothing), or a table {collideType, collideWith, collideName}.

#include <chipmunk/chipmunk.h>
#include <lua.h>

#include <cstdint>

#include "script/class_shell.h"

namespace qh {

// A string through collideTypeBits, anything else as an integer's low 32 bits
// (not convertible gives 0).
std::uint32_t collideTypeBitsAt(lua_State* L, int index);
cpShapeFilter readFilter(lua_State* L, int index);
void pushFilter(lua_State* L, const cpShapeFilter& filter);

// makeFilter(collideType, collideWith[, collideName]) and
// wouldCollide(filterA, filterB).
int luaMakeFilter(lua_State* L);
int luaWouldCollide(lua_State* L);

// Shape's filter, collideType, collideWith and collideName.
void addShapeFilterProperties(ClassShell& shell);

}  // namespace qh
