// Shows windows on the display (its tests hold the display's lock).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

std::vector<int> postedCodes;

bool watchRequests(void*, SDL_Event* event) {
  if (event->type == engineRequestEventType()) postedCodes.push_back(event->user.code);
  return true;
}

// Without a user event number left, requests travel with type 0 and still work.
TEST(RequestType, ExhaustedRangeStillLetsQuitEndTheLoop) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD));
  ASSERT_NE(SDL_RegisterEvents(32768), 0u);
  WindowSettings settings;
  test::CapturedOutput output;
  ASSERT_TRUE(bringUpDisplay(settings));
  EXPECT_NE(output.text().find("ERROR: OOM\n"), std::string::npos) << output.text();
  EXPECT_EQ(engineRequestEventType(), 0u);

  ASSERT_TRUE(postEngineRequest(EngineRequest::ShowWindow));
  SDL_AddEventWatch(watchRequests, nullptr);
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  runMainLoop();
  SDL_RemoveEventWatch(watchRequests, nullptr);
  EXPECT_EQ(postedCodes, (std::vector<int>{1, 7, 10}));
  SDL_SyncWindow(currentWindow()->window);
  EXPECT_TRUE(SDL_GetWindowFlags(currentWindow()->window) & SDL_WINDOW_HIDDEN);
  shutDownDisplay();
}

}  // namespace
}  // namespace qh
