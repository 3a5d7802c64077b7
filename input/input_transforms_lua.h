#pragma once

#include <lua.h>

namespace qh {

// setInputTransform(portName, ..., function): gives the named ports to the
// function, after removing every transform that owned one of them; without
// a function it only removes. Raises nothing.
int luaSetInputTransform(lua_State* L);

}  // namespace qh
