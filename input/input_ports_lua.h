#pragma once

// The port and mapping globals: declaring ports, the number of players,
// binding a source's inputs to ports and giving inputs to players.

#include <lua.h>

#include "input/input_model.h"

namespace qh {

// Set by the first setInputPorts that reads its lists; never cleared.
extern bool portsDeclared;

int luaSetInputPorts(lua_State* L);
int luaSetMaxPlayers(lua_State* L);
int luaUpdateMapping(lua_State* L);
int luaAssignInputToPlayer(lua_State* L);
int luaAssignSourceToPlayer(lua_State* L);

// What parseBindingProperties made of the value on top of the stack.
enum BindingParse : int {
  kBindingAppended = 0,
  kBindingList = 1,
  kNotABinding = 2,
  kNoSuchPort = 3,
};

// Reads the binding value on top of the stack into at most one binding of
// `update`; leaves the stack as it was. Reading element 1 and 2 honours
// metamethods, so a Lua error may pass through.
BindingParse parseBindingProperties(lua_State* L, InputBindingUpdate& update);

}  // namespace qh
