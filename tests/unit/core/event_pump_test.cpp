#include "core/event_pump.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine_requests.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "input/device_sources.h"
#include "input/system_source.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

// Passes of the real pump over pushed events (dummy video driver, no window).
class PumpPasses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::useDummyVideo();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
    ASSERT_TRUE(registerEngineRequestType());
  }
  void SetUp() override {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    test::takeInputEvents();
  }

  // Pushes the event and runs one pass over it.
  std::vector<InputEvent> pass(SDL_Event event) {
    EXPECT_TRUE(SDL_PushEvent(&event));
    pumpEvents();
    return test::takeInputEvents();
  }
};

SDL_Event key(SDL_EventType type, Uint64 time, bool repeat = false) {
  SDL_Event event = test::eventOfType(type, time);
  event.key.scancode = SDL_SCANCODE_SPACE;
  event.key.down = type == SDL_EVENT_KEY_DOWN;
  event.key.repeat = repeat;
  return event;
}

TEST_F(PumpPasses, KeysReachTheGameThreadOnePassAtATime) {
  SDL_Event down = key(SDL_EVENT_KEY_DOWN, 5'000'000);
  SDL_Event repeat = key(SDL_EVENT_KEY_DOWN, 5'100'000, true);
  SDL_Event up = key(SDL_EVENT_KEY_UP, 5'200'000);
  ASSERT_TRUE(SDL_PushEvent(&down));
  ASSERT_TRUE(SDL_PushEvent(&repeat));
  ASSERT_TRUE(SDL_PushEvent(&up));
  const std::int32_t space = keyboardInputOf(SDL_SCANCODE_SPACE);
  const struct {
    std::size_t queued;
    double value;
    std::uint64_t time;
  } afterPass[] = {{1, 1.0, 5'000'000}, {1, 1.0, 5'000'000}, {2, 0.0, 5'200'000}};
  for (const auto& expected : afterPass) {
    pumpEvents();
    std::lock_guard lock(inputEventMutex());
    ASSERT_EQ(inputEvents().size(), expected.queued);
    const InputEvent& last = inputEvents().back();
    EXPECT_EQ(last.inputIndex, space);
    EXPECT_EQ(last.value, expected.value);
    EXPECT_EQ(last.time, expected.time);
  }
}

TEST_F(PumpPasses, SystemPowerIsRefreshedOnceAMinuteOfEventTime) {
  createSystemSource();
  test::takeInAnnouncedSources();
  InputSource* system = findInputSource(systemSourceId());
  ASSERT_NE(system, nullptr);
  const auto markPower = [system] {
    std::lock_guard lock(system->mutex);
    system->powerState = 99;
  };
  const auto powerMarked = [system] {
    std::lock_guard lock(system->mutex);
    return system->powerState == 99;
  };
  const std::pair<Uint64, bool> events[] = {{59'999'999'999, false},
                                            {60'000'000'000, true},
                                            {60'000'000'001, false},
                                            {119'999'999'999, false},
                                            {120'000'000'000, true}};
  for (auto [time, refreshed] : events) {
    markPower();
    pass(test::eventOfType(SDL_EVENT_WINDOW_FOCUS_GAINED, time));
    EXPECT_EQ(powerMarked(), !refreshed) << time;
  }
  int percent = -1;
  const SDL_PowerState state = SDL_GetPowerInfo(nullptr, &percent);
  std::lock_guard lock(system->mutex);
  EXPECT_EQ(system->powerState, powerStateCode(state));
  EXPECT_EQ(system->charge, chargeFromPercent(percent));
  EXPECT_EQ(system->isWired, 1);
}

TEST_F(PumpPasses, ThemeChangesAndRequestsStillWork) {
  createSystemSource();
  const auto theme = pass(test::eventOfType(SDL_EVENT_SYSTEM_THEME_CHANGED, 77));
  ASSERT_EQ(theme.size(), 2u);  // the new source's own, then the event's
  EXPECT_EQ(theme[1].sourceId, systemSourceId());
  EXPECT_EQ(theme[1].inputIndex, kSystemDarkThemeInput);
  EXPECT_EQ(theme[1].value, SDL_GetSystemTheme() == SDL_SYSTEM_THEME_DARK ? 1.0 : 0.0);
  EXPECT_EQ(theme[1].time, 77u);

  const GameViewport viewport{3, 4, 5, 6, 0.5, 2.0};
  ASSERT_TRUE(postViewportRequest(viewport));
  ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
  runMainLoop();
  EXPECT_EQ(std::memcmp(&mainThreadViewport(), &viewport, sizeof viewport), 0);
  EXPECT_TRUE(test::takeInputEvents().empty());
}

// A wait as SDL's behaves once its wake-up was taken by another reader of
// the window system's connection: it looks at the queue, then sleeps until
// interrupted, whatever is pushed meanwhile. Nothing else would end that
// sleep but the wait's own poll timeout, which it stands in for once the game
// thread is gone.
struct LostWakeUp {
  std::mutex mutex;
  std::condition_variable changed;
  bool asleep = false;
  int sleeps = 0;
  bool interrupted = false;
  bool gameThreadGone = false;
  std::vector<std::string> journal;
} lostWakeUp;

bool waitLosingWakeUps(SDL_Event& event) {
  std::unique_lock lock(lostWakeUp.mutex);
  for (;;) {
    lock.unlock();
    const bool taken = SDL_PollEvent(&event);
    lock.lock();
    if (taken) return true;
    lostWakeUp.journal.push_back("sleeps");
    lostWakeUp.asleep = true;
    ++lostWakeUp.sleeps;
    lostWakeUp.changed.notify_all();
    lostWakeUp.changed.wait(lock,
                            [] { return lostWakeUp.interrupted || lostWakeUp.gameThreadGone; });
    lostWakeUp.asleep = false;
    lostWakeUp.journal.push_back(lostWakeUp.interrupted ? "interrupted" : "timed out");
    lostWakeUp.interrupted = false;
  }
}

void interruptLostWakeUp() {
  std::lock_guard lock(lostWakeUp.mutex);
  lostWakeUp.interrupted = true;
  lostWakeUp.changed.notify_all();
}

// Waits until the main thread sleeps, then notes `step` in the journal.
void whenTheMainThreadSleeps(const char* step) {
  std::unique_lock lock(lostWakeUp.mutex);
  lostWakeUp.changed.wait(lock, [] { return lostWakeUp.asleep; });
  lostWakeUp.journal.push_back(step);
}

// The game ends in its first frame, while the main thread sleeps.
void endGameWhileTheMainThreadSleeps() {
  whenTheMainThreadSleeps("game ends");
  stopGame();
}

constexpr GameViewport kAskedViewport{7, 8, 9, 10, 0.25, 4.0};

// In its first frame the game asks for a viewport while the main thread
// sleeps, and ends once the main thread slept again (it handled the request
// in between), or after a limit only a lost wake-up reaches.
void askThenEndWhileTheMainThreadSleeps() {
  whenTheMainThreadSleeps("game asks");
  int sleepsBefore;
  {
    std::lock_guard lock(lostWakeUp.mutex);
    sleepsBefore = lostWakeUp.sleeps;
  }
  postViewportRequest(kAskedViewport);
  {
    std::unique_lock lock(lostWakeUp.mutex);
    lostWakeUp.changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return lostWakeUp.sleeps > sleepsBefore; });
  }
  endGameWhileTheMainThreadSleeps();
}

void (*firstFrameStep)() = nullptr;  // set before the game thread starts

void runFirstFrameStep() {
  if (void (*step)() = std::exchange(firstFrameStep, nullptr)) step();
}

// Runs a game whose first frame runs `step`, with the main loop on the wait
// that loses SDL's wake-ups; returns the journal.
std::vector<std::string> runWithLostWakeUps(void (*step)()) {
  static const bool hooked = [] {
    addUpdateHook({runFirstFrameStep, 0});
    return true;
  }();
  (void)hooked;
  firstFrameStep = step;
  {
    std::lock_guard lock(lostWakeUp.mutex);
    lostWakeUp.journal.clear();
    lostWakeUp.interrupted = false;
    lostWakeUp.gameThreadGone = false;
  }
  setMainLoopWait({waitLosingWakeUps, interruptLostWakeUp});
  gameRunningFlag().store(1);
  std::thread gameThread([] {
    runFrameLoop();
    std::lock_guard lock(lostWakeUp.mutex);
    lostWakeUp.gameThreadGone = true;
    lostWakeUp.changed.notify_all();
  });
  runMainLoop();
  {
    std::lock_guard lock(lostWakeUp.mutex);
    lostWakeUp.journal.push_back("main loop left");
  }
  gameThread.join();
  setMainLoopWait(defaultMainLoopWait());
  gameRunningFlag().store(1);
  return lostWakeUp.journal;
}

// Whether `steps` appear in `journal` in this order (others may come between:
// each of the end's requests wakes the loop, which may sleep again first).
bool inOrder(const std::vector<std::string>& journal, const std::vector<std::string>& steps) {
  auto at = journal.begin();
  for (const std::string& step : steps) {
    at = std::find(at, journal.end(), step);
    if (at == journal.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(PumpPasses, TheGameThreadsEndWakesTheMainLoop) {
  const std::vector<std::string> journal = runWithLostWakeUps(endGameWhileTheMainThreadSleeps);
  // The end woke the loop before the game thread was gone.
  EXPECT_TRUE(inOrder(journal, {"sleeps", "game ends", "interrupted", "main loop left"}))
      << testing::PrintToString(journal);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "timed out"), 0)
      << testing::PrintToString(journal);
}

TEST_F(PumpPasses, EveryRequestWakesTheMainLoop) {
  const std::vector<std::string> journal = runWithLostWakeUps(askThenEndWhileTheMainThreadSleeps);
  EXPECT_TRUE(inOrder(journal, {"sleeps", "game asks", "interrupted", "sleeps", "game ends",
                                "interrupted", "main loop left"}))
      << testing::PrintToString(journal);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "timed out"), 0)
      << testing::PrintToString(journal);
  EXPECT_EQ(std::memcmp(&mainThreadViewport(), &kAskedViewport, sizeof kAskedViewport), 0);
}

// A stop signal ends the main loop's sleep wherever it lands: here on
// another thread, at several points after the loop started, while the main
// thread pumps or sleeps without a time limit (no joystick), so that only
// the signal's own wake-up can end the sleep. SDL's handler queues the quit,
// which stops the game as a window close does.
TEST_F(PumpPasses, AStopSignalOnAnyThreadEndsTheSleep) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no stop signals: the console's Ctrl+C comes on a thread the "
                  "console starts, and a test cannot send it to this process alone";
#endif
  const struct {
    int signal;
    int delayMs;
  } cases[] = {{SIGINT, 0}, {SIGTERM, 0}, {SIGINT, 1}, {SIGINT, 5}, {SIGTERM, 20}, {SIGINT, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal << " after " << c.delayMs << " ms");
    // Nothing left of the case before (a quit it did not take in time).
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    gameRunningFlag().store(1);
    std::atomic<bool> loopLeft{false};
    bool rescued = false;
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
      std::raise(c.signal);
      // Only a sleep that the signal did not end lasts this long.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!loopLeft.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!loopLeft.load()) {
        rescued = true;
        postEngineRequest(EngineRequest::LeaveMainLoop);
      }
    });
    runMainLoop();
    loopLeft.store(true);
    sender.join();
    EXPECT_FALSE(rescued) << "the signal did not end the sleep";
    EXPECT_EQ(gameRunningFlag().load(), 0) << "the quit did not stop the game";
  }
  gameRunningFlag().store(1);
}

}  // namespace
}  // namespace qh
