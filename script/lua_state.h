#pragma once

// The process's one Lua state: creation for the services task and closing at
// shutdown.

#include <lua.h>

#include <stdexcept>
#include <string>

namespace qh {

// The state, or null before creation and after closing.
extern lua_State* luaState;

// Thrown by the state's panic handler when a Lua error is raised outside any
// protected call (after logging it as an ERROR). Whoever owns the state then
// stops the game and runs no more script code on it; it may only be closed.
class LuaPanic : public std::runtime_error {
 public:
  explicit LuaPanic(const std::string& message) : std::runtime_error(message) {}
};

// luaL_newstate with the panic handler, the line "Scripts interpreted with"
// and the linked Lua release, then installLuaBase. Sets `luaState`.
lua_State* createLuaState();

// lua_close (finalisers run), then forgets everything tied to the state.
void closeLuaState();

// Once a Lua error has escaped every protected call, the owner of the state
// calls haltScripts: the game stops, and from then on scriptsHalted is true
// and no script code runs on that state (a new state starts clear).
void haltScripts();
bool scriptsHalted();

}  // namespace qh
