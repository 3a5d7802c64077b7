/*
 * Bridges Lua calls to the engine's window and frame state. registerWindowApi has to run on a Lua
 * state before its Scripts can find these globals. A binding returns the count of results it
 * pushed: 1 for the two getters, 0 for the rest.
 */
#include "script/window_lua.h"

#include <string_view>

#include "core/engine_requests.h"
#include "core/frame_clock.h"
#include "core/window.h"

namespace qh {

int luaSetCaption(lua_State* L) {
  std::size_t length = 0;
  // A number counts as text, so 5 gives the caption "5"; another type or no argument leaves text
  // null and posts an empty caption.
  const char* text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER
                         ? lua_tolstring(L, 1, &length)
                         : nullptr;
  postTitleRequest(text ? std::string_view(text, length) : std::string_view());
  return 0;
}

int luaGrabMouse(lua_State* L) {
  // Lua truth applies: nil, false or no argument releases the mouse, while 0 and "" grab it.
  postEngineRequest(lua_toboolean(L, 1) ? EngineRequest::RelativeMouseOn
                                        : EngineRequest::RelativeMouseOff);
  return 0;
}

int luaSetFullScreen(lua_State* L) {
  postEngineRequest(lua_toboolean(L, 1) ? EngineRequest::FullScreenOn
                                        : EngineRequest::FullScreenOff);
  return 0;
}

int luaToggleFullScreen(lua_State*) {
  postEngineRequest(EngineRequest::ToggleFullScreen);
  return 0;
}

int luaIsFullScreen(lua_State* L) {
  const WindowState* window = currentWindow();
  // With no current window the answer is false.
  lua_pushboolean(L, window && window->fullScreen.load());
  return 1;
}

int luaSetFramerate(lua_State* L) {
  // A missing or non-numeric argument arrives as 0, the string "30" as 30.
  gameFrameClock().setFramerate(lua_tonumberx(L, 1, nullptr));
  return 0;
}

int luaGetFrame(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(gameFrameClock().frameCounter()));
  return 1;
}

int luaEndGame(lua_State*) {
  stopGame();
  return 0;
}

void registerWindowApi(lua_State* L) {
  lua_register(L, "setCaption", luaSetCaption);
  lua_register(L, "grabMouse", luaGrabMouse);
  lua_register(L, "setFullScreen", luaSetFullScreen);
  lua_register(L, "toggleFullScreen", luaToggleFullScreen);
  lua_register(L, "isFullScreen", luaIsFullScreen);
  lua_register(L, "setFramerate", luaSetFramerate);
  lua_register(L, "getFrame", luaGetFrame);
  lua_register(L, "endGame", luaEndGame);
}

}  // namespace qh
