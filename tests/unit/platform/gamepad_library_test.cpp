// The system's gamepad library outlives SDL's gamepad support: SDL frees the
// XInput it loaded when that support ends, and Wine's XInput can be unmapped
// under its own thread then.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "platform/gamepad_library.h"

namespace qh {
namespace {

TEST(GamepadLibrary, StaysLoadedAfterSdlsGamepadSupportEnds) {
#ifndef _WIN32
  GTEST_SKIP() << "SDL loads no gamepad library of the system's here";
#else
  holdGamepadLibrary();
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  EXPECT_TRUE(gamepadLibraryLoaded());
  holdGamepadLibrary();  // once is enough: a second call takes nothing more
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  EXPECT_TRUE(gamepadLibraryLoaded());
#endif
}

}  // namespace
}  // namespace qh
