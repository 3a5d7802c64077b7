#pragma once

#include <lua.h>

namespace qh {

// Registers the input globals (setInputPorts ... receivedInputData, each a C
// function without upvalues) and then the INPUT table. Called by start-up.
void registerInputApi(lua_State* L);

}  // namespace qh
