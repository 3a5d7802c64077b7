#pragma once

// The window and frame globals of the Lua interface. Window changes are posted
// to the main thread as engine requests; the frame functions read and restart
// the game thread's frame clock. None of them raises a Lua error.

#include <lua.h>

namespace qh {

int luaSetCaption(lua_State* L);
int luaGrabMouse(lua_State* L);
int luaSetFullScreen(lua_State* L);
int luaToggleFullScreen(lua_State* L);
int luaIsFullScreen(lua_State* L);
int luaSetFramerate(lua_State* L);
int luaGetFrame(lua_State* L);
int luaEndGame(lua_State* L);

// Registers the eight globals in the order above.
void registerWindowApi(lua_State* L);

}  // namespace qh
