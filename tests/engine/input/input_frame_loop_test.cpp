// Shows windows on the display (its tests hold the display's lock).
// The input step as the frame loop's input pass, fed by the real pump: a key
// pushed with a future timestamp holds its port in the first frame scheduled
// at or after it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "input/binding_updates.h"
#include "input/device_sources.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "tests/support/input_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// Game-thread state of the scenario.
std::uint64_t frameTime = 0;  // the current frame's scheduled time
std::int32_t keyboard = -1;
std::uint64_t bindFrame = 0;
std::uint64_t downTime = 0;
bool sawHeld = false;
std::vector<std::string> failures;

void recordingPass(std::uint64_t targetTime, std::uint64_t frameCounter) {
  frameTime = targetTime;
  runFrameInputPass(targetTime, frameCounter);
}

void pushReturn(bool down, std::uint64_t timestamp) {
  SDL_Event event = test::eventOfType(down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP, timestamp);
  event.key.scancode = SDL_SCANCODE_RETURN;
  event.key.down = down;
  SDL_PushEvent(&event);
  wakeMainLoop();  // as a device's input on the window's connection does
}

void fail(const std::string& what) { failures.push_back(what); }

void scenarioHook() {
  const std::uint64_t frame = gameFrameClock().frameCounter();
  const std::int32_t input = keyboardInputOf(SDL_SCANCODE_RETURN);
  if (frame == 2) {
    pushReturn(true, SDL_GetTicksNS());  // makes the keyboard source
    pushReturn(false, SDL_GetTicksNS() + 1);
  }
  if (keyboard < 0) {
    for (std::int32_t id : listSourceIds())
      if (findInputSource(id)->type == kKeyboardSourceType) keyboard = id;
    if (frame > 120) {
      fail("no keyboard source");
      stopGame();
    }
    return;
  }
  InputSource& source = *findInputSource(keyboard);
  if (bindFrame == 0) {
    // The held step moves nothing, not even source values.
    if (source.inputValues[static_cast<std::size_t>(input)] != 0) fail("value moved in the hold");
    if (frame < 20) return;
    InputBindingUpdate update;
    update.inputIndex = static_cast<std::uint32_t>(input);
    update.digital.push_back({});
    queueBindingUpdate(keyboard, {update});
    bindFrame = frame;
    return;
  }
  const DigitalPortState& jump = *digitalPortOf(0, 0);
  if (frame == bindFrame + 1) {
    // The held events arrive together once the hold ends.
    if (jump.pressed != 1 || jump.released != 1 || jump.held != 0) fail("held events not applied");
    downTime = SDL_GetTicksNS() + 50 * kMs;
    pushReturn(true, downTime);
    return;
  }
  if (downTime == 0 || sawHeld) return;
  if (frameTime < downTime) {
    if (jump.held) fail("held before the key's time, frame " + std::to_string(frame));
  } else {
    sawHeld = true;
    if (!jump.held || !jump.pressed) fail("not held in the first frame at the key's time");
    if (jump.lastTime != downTime) fail("lastTime is not the key's timestamp");
    stopGame();
  }
  if (frame > bindFrame + 300) {
    fail("the key never arrived");
    stopGame();
  }
}

TEST(InputFrameLoop, AKeyHoldsItsPortFromTheFrameAtItsTimestamp) {
  WindowSettings settings;
  {
    test::CapturedOutput quiet;
    ASSERT_TRUE(bringUpDisplay(settings));
  }
  resetInputModel();
  declareInputPorts({"Jump"}, {});
  FrameHookLists hooks;
  hooks.addUpdateHook({scenarioHook, 0});
  gameRunningFlag().store(1);
  FrameLoopParts parts{gameFrameClock(), hooks, gameRunningFlag(), recordingPass,
                       drawWithoutRenderer};
  test::CapturedOutput output;
  std::thread game([&] { runFrameLoop(parts); });
  runMainLoop();
  game.join();
  closeInputDevices();
  shutDownDisplay();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(sawHeld);
  EXPECT_NE(bindFrame, 0u);
}

}  // namespace
}  // namespace qh
