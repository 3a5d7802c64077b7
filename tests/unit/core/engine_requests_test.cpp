/*
 * The tests post requests as SDL events, then run the main loop over them or take them off the
 * queue on the same thread, and check what changed: the viewport, the running flag, the requests
 * still queued. The fixture starts the event queue for each of its tests and empties it
 * afterwards. Flag and viewport outlive a test, so tests that clear the flag set it back to 1. The
 * last test holds a push halfway with a second thread and an event watch.
 */
#include "core/engine_requests.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/error_box.h"
#include "core/event_pump.h"
#include "core/frame_loop.h"
#include "core/window.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Requests without a window: only the event queue is needed. Boxes fail fast
// without a display.
class EngineRequests : public testing::Test {
 protected:
  void SetUp() override {
    test::unsetEnvironmentVariable("DISPLAY");
    test::setEnvironmentVariable("SDL_VIDEODRIVER", "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    ASSERT_TRUE(registerEngineRequestType());
  }
  void TearDown() override {
    // This must come before the subsystem quits: SDL drops queued events without freeing the
    // blocks their data pointers own.
    discardQueuedEngineRequests();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }

  int queuedRequests() {
    const Uint32 type = engineRequestEventType();
    // With a null buffer SDL only counts the matching events and removes none.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
  }
};

TEST_F(EngineRequests, RequestsLeftAfterLeavingTheLoopAreFreed) {
  const GameViewport viewport{111, -60, 1920, 1080, 0.25, 0.5};
  // The loop takes events in posting order, so this viewport is applied, while the title and the
  // default viewport behind the leave request are not.
  ASSERT_TRUE(postViewportRequest(viewport));
  ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
  ASSERT_TRUE(postTitleRequest("left behind"));
  ASSERT_TRUE(postViewportRequest({}));
  runMainLoop();
  EXPECT_FALSE(isMainLoopRunning());
  EXPECT_EQ(std::memcmp(&mainThreadViewport(), &viewport, sizeof viewport), 0);
  EXPECT_EQ(queuedRequests(), 0);  // LSan would report the blocks otherwise
}

TEST_F(EngineRequests, AFailedPushFreesItsBlock) {
  SDL_Event filler;
  SDL_zero(filler);
  // The filler has a type of its own, so queuedRequests does not count it while it fills the
  // queue.
  filler.type = SDL_EVENT_USER + 1000;
  int pushed = 0;
  while (SDL_PushEvent(&filler)) ++pushed;
  ASSERT_GT(pushed, 0);
  EXPECT_FALSE(postTitleRequest("no room"));
  EXPECT_FALSE(postViewportRequest({}));
  EXPECT_EQ(queuedRequests(), 0);
  SDL_FlushEvent(SDL_EVENT_USER + 1000);
}

TEST_F(EngineRequests, StopGameClearsTheFlagThenPostsOneSevenTen) {
  gameRunningFlag().store(1);
  stopGame();
  EXPECT_EQ(gameRunningFlag().load(), 0);
  SDL_Event events[8];
  const Uint32 type = engineRequestEventType();
  // There is room for eight, so a surplus request would show in the count.
  ASSERT_EQ(SDL_PeepEvents(events, 8, SDL_GETEVENT, type, type), 3);
  EXPECT_EQ(events[0].user.code, 1);
  EXPECT_EQ(events[1].user.code, 7);
  EXPECT_EQ(events[2].user.code, 10);
  gameRunningFlag().store(1);
}

TEST_F(EngineRequests, UnknownCodesAndMissingDataChangeNothing) {
  const GameViewport viewport{5, 6, 7, 8, 2.0, 3.0};
  ASSERT_TRUE(postViewportRequest(viewport));
  for (int code : {2, 11, -1, 9, 8}) {
    SDL_Event event;
    // Zeroing leaves both data pointers null, so a handler that needs a block finds none.
    SDL_zero(event);
    event.type = engineRequestEventType();
    event.user.code = code;
    ASSERT_TRUE(SDL_PushEvent(&event));
  }
  ASSERT_TRUE(postEngineRequest(EngineRequest::LeaveMainLoop));
  runMainLoop();
  EXPECT_EQ(std::memcmp(&mainThreadViewport(), &viewport, sizeof viewport), 0);
}

TEST_F(EngineRequests, QuitEndsTheLoopThroughStopGame) {
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  // The test posts no leave request, so the loop's return shows that the quit brought it about.
  runMainLoop();
  EXPECT_EQ(gameRunningFlag().load(), 0);
  gameRunningFlag().store(1);
}

TEST(ErrorBoxes, ABoxAskedForOnAnotherThreadIsShownByTheMainThread) {
  test::unsetEnvironmentVariable("DISPLAY");
  test::setEnvironmentVariable("SDL_VIDEODRIVER", "dummy");
  EXPECT_FALSE(showPendingErrorBox());
  std::thread task([] { requestErrorBox("Missing required audio device.", kEngineTitle); });
  task.join();
  EXPECT_TRUE(showPendingErrorBox());
  EXPECT_FALSE(showPendingErrorBox());
}

TEST(WindowFailure, ReportsAndReturnsNullWithoutADisplay) {
  test::unsetEnvironmentVariable("DISPLAY");
  test::setEnvironmentVariable("SDL_VIDEODRIVER", "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
  WindowSettings settings;
  test::CapturedOutput output;
  WindowState* window = createWindow(settings);
  EXPECT_EQ(window, nullptr);
  // The ERROR, then the box's own text, logged because no box can be shown.
  const std::string text = output.text();
  const std::string lead =
      "ERROR: Quillhaven Engine cannot display properly on this system.\nDetails: ";
  ASSERT_GT(text.size(), lead.size() + 2) << text;
  EXPECT_EQ(text.substr(0, lead.size()), lead);
  const std::size_t firstEnd = text.find('\n', lead.size());  // one line of SDL's details
  ASSERT_NE(firstEnd, std::string::npos) << text;
  // The prefix "ERROR: " is 7 characters long; the message runs from there through the Details
  // line, without its newline.
  const std::string message = text.substr(7, firstEnd - 7);
  EXPECT_EQ(message.substr(message.size() - 1), ".");
  EXPECT_EQ(text.substr(firstEnd + 1), "ERROR: QHE Window Error\n" + message + "\n");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A push under way when the requests close: it is held inside SDL until the
// closing began, and closing returns only once it has reached SDL.
struct ClosingRace {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool closing = false;
  int reached = 0;
} race;

// SDL calls a watch on the pushing thread before the event enters the queue, so blocking here
// keeps the poster inside SDL_PushEvent. The wait releases the mutex, which lets the test set
// closing.
bool holdRequestUntilClosing(void*, SDL_Event* event) {
  if (event->type != engineRequestEventType()) return true;
  std::unique_lock lock(race.mutex);
  race.inside = true;
  race.changed.notify_all();
  race.changed.wait(lock, [] { return race.closing; });
  ++race.reached;
  return true;
}

// Last of the file: requests stay closed for the rest of the process.
TEST_F(EngineRequests, ClosingWaitsForAPushUnderWay) {
  SDL_AddEventWatch(holdRequestUntilClosing, nullptr);
  std::thread poster([] { postEngineRequest(EngineRequest::ShowWindow); });
  {
    std::unique_lock lock(race.mutex);
    race.changed.wait(lock, [] { return race.inside; });
    // This has to be set before closeEngineRequests is called: that call waits for the held push,
    // which waits for this flag.
    race.closing = true;
    race.changed.notify_all();
  }
  closeEngineRequests();
  int reachedWhenClosed = 0;
  {
    std::lock_guard lock(race.mutex);
    // Read before the join, since after it the count would be 1 even if closing had returned too
    // early.
    reachedWhenClosed = race.reached;
  }
  poster.join();
  EXPECT_EQ(reachedWhenClosed, 1);
  EXPECT_TRUE(engineRequestsClosed());
  EXPECT_FALSE(postTitleRequest("refused"));  // freed here, never seen by SDL
  SDL_RemoveEventWatch(holdRequestUntilClosing, nullptr);
  // Still 1, so the refused title did not come through the watch. The poster has ended, so no lock
  // is needed.
  EXPECT_EQ(race.reached, 1);
}

}  // namespace
}  // namespace qh
