/*
 * Calls the frame and caption functions from Lua and checks their effect on the engine side.
 * setFramerate is judged by the period of the game's frame clock. setCaption is judged by the
 * request it leaves on the SDL event queue, so those tests need the event subsystem and the
 * registered request type before the first call.
 */
#include "script/window_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include <cstdlib>

#include "core/engine_requests.h"
#include "core/frame_clock.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

class FrameInterface : public test::ScriptWorld {};

TEST_F(FrameInterface, SetFramerateClampsIntoRange) {
  // Periods are in nanoseconds, one second divided by the rate: 60 gives 1'000'000'000 / 60 =
  // 16'666'666. The rate is held between 0.25 and 1000, so 5000 gives 1'000'000 and 0 gives
  // 4'000'000'000. Text that is no number and a missing argument count as the slowest rate, NaN as
  // the fastest.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 4'000'000'000},     {"'abc'", 4'000'000'000}, {"5000", 1'000'000},
      {"60", 16'666'666},       {"0/0", 1'000'000},       {"-math.huge", 4'000'000'000},
      {"math.huge", 1'000'000}, {"'30'", 33'333'333},     {"", 4'000'000'000}};
  for (const auto& [argument, period] : cases) {
    ASSERT_EQ(run("setFramerate(" + argument + ")"), "");
    EXPECT_EQ(gameFrameClock().framePeriod(), period) << argument;
    EXPECT_TRUE(gameFrameClock().drawNext()) << argument;
  }
  ASSERT_EQ(run("setFramerate(60)"), "");
  EXPECT_EQ(run("return getFrame()"), std::to_string(gameFrameClock().frameCounter()));
}

// Titles go to the main thread as requests on the SDL event queue.
class CaptionInterface : public test::ScriptWorld {
 protected:
  void SetUp() override {
    test::ScriptWorld::SetUp();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    ASSERT_TRUE(registerEngineRequestType());
  }
  void TearDown() override {
    // Requests left by a failed test are dropped while the event queue still exists, so this comes
    // before the subsystem is shut down.
    discardQueuedEngineRequests();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    test::ScriptWorld::TearDown();
  }
};

TEST_F(CaptionInterface, SetCaptionPostsItsTextOrAnEmptyTitle) {
  // The title travels as a C string, so 'a\0b' arrives as "a". Values that are neither text nor
  // number give an empty title.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"nil", ""}, {"{}", ""}, {"'Quest'", "Quest"}, {"42", "42"}, {"'a\\0b'", "a"}};
  const Uint32 type = engineRequestEventType();
  for (const auto& [argument, title] : cases) {
    ASSERT_EQ(run("setCaption(" + argument + ")"), "") << argument;
    SDL_Event event;
    // SDL_GETEVENT takes the event off the queue, so each case sees only its own request.
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, type, type), 1) << argument;
    EXPECT_EQ(event.user.code, static_cast<Sint32>(EngineRequest::SetTitle)) << argument;
    EXPECT_EQ(static_cast<const char*>(event.user.data1), title) << argument;
    // Whoever takes the event owns its text, which is released with free().
    std::free(event.user.data1);
  }
}

}  // namespace
}  // namespace qh
