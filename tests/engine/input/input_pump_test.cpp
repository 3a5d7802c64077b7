// Shows windows on the display (its tests hold the display's lock).
// The pump with a real window under X11.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/frame_loop.h"
#include "input/device_sources.h"
#include "input/system_source.h"
#include "tests/support/input_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

std::vector<int> postedRequests;

// SDL calls an event watch as each event is added to the queue, so the codes are recorded in
// posting order, before the pump handles them.
bool watchRequests(void*, SDL_Event* event) {
  if (event->type == engineRequestEventType()) postedRequests.push_back(event->user.code);
  return true;
}

class InputPump : public testing::Test {
 protected:
  // A taken source event hands its source to the taker, so sources still queued are deleted here.
  // A test that takes source events itself must delete them.
  void TearDown() override {
    closeInputDevices();
    shutDownDisplay();
    for (const SourceEvent& e : test::takeSourceEvents()) delete e.source;
  }

  void bringUp() {
    WindowSettings settings;
    test::CapturedOutput quiet;
    ASSERT_TRUE(bringUpDisplay(settings));
  }

  // Pumps what is queued, then leaves the loop.
  void pumpQueued() {
    // The leave request queues behind the events already pushed, so the loop handles those first
    // and then returns. Without it runMainLoop would keep waiting.
    ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
    runMainLoop();
  }
};

TEST_F(InputPump, AGamepadAttachedBeforeBringUpIsAnnounced) {
  // SDL counts subsystem starts, so this one is paired with the quit at the end. Starting
  // joysticks before the window lets the pad's arrival wait in the queue.
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_JOYSTICK));
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 26;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u);
  bringUp();  // installs the filter over the queued arrival
  pumpQueued();
  const auto events = test::takeSourceEvents();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_NE(events[0].source, nullptr);
  EXPECT_EQ(events[0].source->type, kGamepadSourceType);
  // 32 equals the 6 axes plus the 26 buttons described above.
  EXPECT_EQ(events[0].source->inputValues.size(), 32u);
  EXPECT_EQ(joystickTable().count(id), 1u);
  delete events[0].source;
  closeInputDevices();
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST_F(InputPump, PushedKeysReachTheGameThreadWithTheirTimes) {
  bringUp();
  // Drops input left from the bring-up, so that only the pushed keys are counted.
  test::takeInputEvents();
  SDL_Event down = test::eventOfType(SDL_EVENT_KEY_DOWN, 9'000'001);
  down.key.scancode = SDL_SCANCODE_RETURN;
  down.key.down = true;
  SDL_Event up = test::eventOfType(SDL_EVENT_KEY_UP, 9'000'002);
  up.key.scancode = SDL_SCANCODE_RETURN;
  ASSERT_TRUE(SDL_PushEvent(&down));
  ASSERT_TRUE(SDL_PushEvent(&up));
  pumpQueued();
  std::vector<InputEvent> keys;
  for (const InputEvent& e : test::takeInputEvents())
    if (e.inputIndex == keyboardInputOf(SDL_SCANCODE_RETURN)) keys.push_back(e);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].value, 1.0);
  EXPECT_EQ(keys[0].time, 9'000'001u);
  EXPECT_EQ(keys[1].value, 0.0);
  EXPECT_EQ(keys[1].time, 9'000'002u);
  EXPECT_EQ(keys[0].sourceId, keys[1].sourceId);

  // X11 names its keys itself: scancode 101 becomes "Menu".
  const auto sources = test::takeSourceEvents();
  ASSERT_FALSE(sources.empty());
  const auto names = test::inputNames(*sources.back().source);
  // Index 97 is scancode 101 less 4, and 114 is SDL_SCANCODE_MENU, 118, less 4.
  // SDL_SCANCODE_RETURN2, 158, lands at 151, so the offset is not constant. A repeated name gets a
  // number.
  ASSERT_EQ(names.size(), 246u);
  EXPECT_EQ(names[97], "Menu");
  EXPECT_EQ(names[114], "Menu 2");
  EXPECT_EQ(names[151], "Return 2");
  for (const SourceEvent& e : sources) delete e.source;
}

TEST_F(InputPump, MouseMotionFollowsRelativeMode) {
  bringUp();
  const GameViewport viewport{0, 0, 640, 480, 1.0, 1.0};
  ASSERT_TRUE(postViewportRequest(viewport));
  ASSERT_TRUE(postEngineRequest(EngineRequest::ShowWindow));
  pumpQueued();
  SDL_Event motion = test::eventOfType(SDL_EVENT_MOUSE_MOTION, 123);
  motion.motion.which = 3;
  motion.motion.x = 40;
  motion.motion.y = 30;
  motion.motion.xrel = 2;
  motion.motion.yrel = 5;
  // The mouse's source is made on its first event, with the pointer's place.
  SDL_Event first = motion;
  // A time other than 123 keeps this event out of the values compared below.
  first.common.timestamp = 100;
  ASSERT_TRUE(SDL_PushEvent(&first));
  pumpQueued();
  struct Case {
    EngineRequest mode;
    std::vector<std::pair<std::int32_t, double>> expected;
  };
  // Relative mode reports the motion with y turned upward, so yrel 5 gives -5. Otherwise the
  // position counts from the bottom row of the 480 high viewport: 480 - 1 - 30 = 449.
  const Case cases[] = {{EngineRequest::RelativeMouseOn, {{7, 2.0}, {8, -5.0}}},
                        {EngineRequest::RelativeMouseOff, {{5, 40.0}, {6, 449.0}}}};
  for (const Case& c : cases) {
    // The mode is pumped before the motion is pushed, so it is in force by then, and input caused
    // by the switch is dropped.
    ASSERT_TRUE(postEngineRequest(c.mode));
    pumpQueued();
    test::takeInputEvents();
    ASSERT_TRUE(SDL_PushEvent(&motion));
    pumpQueued();
    std::vector<std::pair<std::int32_t, double>> values;
    for (const InputEvent& e : test::takeInputEvents())
      if (e.time == 123) values.push_back({e.inputIndex, e.value});
    EXPECT_EQ(values, c.expected);
  }
}

TEST_F(InputPump, ClosingTheWindowHandsOverExitThenEndsTheLoop) {
  bringUp();
  // The exit input belongs to this source, so it must exist before the quit arrives.
  createSystemSource();
  gameRunningFlag().store(1);
  SDL_AddEventWatch(watchRequests, nullptr);
  test::takeInputEvents();
  std::raise(SIGTERM);  // SDL turns it into a quit request
  // No leave request is posted here: the quit itself has to end the loop.
  runMainLoop();
  SDL_RemoveEventWatch(watchRequests, nullptr);
  EXPECT_EQ(postedRequests, (std::vector<int>{1, 7, 10}));
  EXPECT_EQ(gameRunningFlag().load(), 0);
  std::vector<double> exits;
  for (const InputEvent& e : test::takeInputEvents())
    if (e.sourceId == systemSourceId() && e.inputIndex == kSystemExitInput)
      exits.push_back(e.value);
  // Exit is pressed and then released, so it does not stay held.
  EXPECT_EQ(exits, (std::vector<double>{1.0, 0.0}));
}

}  // namespace
}  // namespace qh
