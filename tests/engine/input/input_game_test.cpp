// Shows windows on the display (its tests hold the display's lock).
// The input game: a packed Script game on the real frame loop and input step
// while the main thread pumps; this program pushes keys and drives a virtual
// pad from an update hook when the script asks (global REQUEST). The checks
// are the script's own; it prints its verdict and ends the game.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/display.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "input/device_sources.h"
#include "input/input_lua.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "input/system_source.h"
#include "resources/resource.h"
#include "resources/resource_lua.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "script/script_kind.h"
#include "script/window_lua.h"
#include "tests/support/input_test_support.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

SDL_JoystickID padId = 0;
SDL_Joystick* padHandle = nullptr;

void pushSpace(bool down) {
  const Uint64 time = SDL_GetTicksNS();
  SDL_Event event = test::eventOfType(down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP, time);
  event.key.scancode = SDL_SCANCODE_SPACE;
  event.key.down = down;
  SDL_PushEvent(&event);
  wakeMainLoop();  // as a device's input on the window's connection does
  lua_pushinteger(luaState, static_cast<lua_Integer>(time));
  lua_setglobal(luaState, "PUSHED_TIME");
}

// Runs before the blobs' Update: does what the script asked last frame.
void deviceHook() {
  lua_State* L = luaState;
  lua_getglobal(L, "REQUEST");
  const std::string request = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  if (request.empty()) return;
  lua_pushnil(L);
  lua_setglobal(L, "REQUEST");
  if (request == "space down") {
    pushSpace(true);
  } else if (request == "space up") {
    pushSpace(false);
  } else if (request == "attach pad") {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "Test Pad";
    padId = SDL_AttachVirtualJoystick(&desc);
    padHandle = SDL_OpenJoystick(padId);
  } else if (request == "stick 0.1") {
    SDL_SetJoystickVirtualAxis(padHandle, SDL_GAMEPAD_AXIS_LEFTX, 3277);
  } else if (request == "stick and trigger") {
    SDL_SetJoystickVirtualAxis(padHandle, SDL_GAMEPAD_AXIS_LEFTX, 32767);
    SDL_SetJoystickVirtualAxis(padHandle, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16384);
  } else if (request == "detach pad") {
    SDL_CloseJoystick(padHandle);
    padHandle = nullptr;
    SDL_DetachVirtualJoystick(padId);
  }
}

TEST(InputGame, MapsReadsSensesAndRemapsThroughTheLuaInterface) {
  WindowSettings settings;
  ASSERT_TRUE(bringUpDisplay(settings));
  ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/input_game.qha"));
  resetInputModel();

  test::CapturedOutput output;
  lua_State* L = createLuaState();
  registerWindowApi(L);
  registerInputApi(L);
  registerBlobApi(L);
  registerResourceApi(L);
  addBlobHooks();
  addUpdateHook({deviceHook, -5});
  registerScriptKind();
  startResourceServices();
  registerResourceNames({{getResource("Script", "main"), "main"}});
  ASSERT_TRUE(runChunk(L, test::kStartMainScriptChunk, std::strlen(test::kStartMainScriptChunk),
                       "QHE Start Game", 0, 0));
  setFrameInputPass(runFrameInputPass);

  std::thread gameThread([] { runFrameLoop(); });
  createSystemSource();
  runMainLoop();
  gameThread.join();

  deactivateAllBlobs(L);
  closeLuaState();
  resetInputModel();
  shutdownResourceServices();
  clearSources();
  closeInputDevices();
  shutDownDisplay();
  const std::string text = output.text();
  EXPECT_NE(text.find("INPUT GAME PASSED"), std::string::npos) << text;
  EXPECT_EQ(text.find("FAIL "), std::string::npos) << text;
  const auto system = text.find("announced System of type 0");
  const auto keyboard = text.find(" of type 1\n");
  EXPECT_NE(system, std::string::npos);
  EXPECT_NE(keyboard, std::string::npos);
  EXPECT_LT(system, keyboard);
  EXPECT_NE(text.find("announced Test Pad of type 4"), std::string::npos);
}

}  // namespace
}  // namespace qh
