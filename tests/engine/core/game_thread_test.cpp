// Shows windows on the display (its tests hold the display's lock).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// What happened to the window and which requests were posted, in the order
// SDL queued it (from either thread).
std::mutex journalMutex;
std::vector<std::string> journal;

// SDL calls an event watch on whichever thread queues the event, so the game thread and the main
// thread can both be in here; the lock keeps their entries whole and in one sequence.
bool journalEvent(void*, SDL_Event* event) {
  std::lock_guard lock(journalMutex);
  if (event->type == engineRequestEventType())
    journal.push_back("request " + std::to_string(event->user.code));
  else if (event->type == SDL_EVENT_WINDOW_SHOWN)
    journal.push_back("shown");
  else if (event->type == SDL_EVENT_WINDOW_HIDDEN)
    journal.push_back("hidden");
  return true;
}

// Index of the first match, or -1 when there is none, so a missing entry also fails the strict
// comparisons in the test.
std::ptrdiff_t position(const std::vector<std::string>& entries, const std::string& entry) {
  auto it = std::find(entries.begin(), entries.end(), entry);
  return it == entries.end() ? -1 : it - entries.begin();
}

// Update hook. The frame it stops in still completes, so the test expects the counter to end at
// 120.
void stopInFrame119() {
  if (gameFrameClock().frameCounter() == 119) stopGame();
}

TEST(GameThread, RunsUntilStoppedWhileTheMainThreadPumps) {
  WindowSettings settings;
  ASSERT_TRUE(bringUpDisplay(settings));
  WindowState& window = *currentWindow();
  EXPECT_TRUE(SDL_GetWindowFlags(window.window) & SDL_WINDOW_HIDDEN);
  SDL_AddEventWatch(journalEvent, nullptr);
  addUpdateHook({stopInFrame119, 0});

  test::CapturedOutput output;
  std::thread gameThread([] { runFrameLoop(); });
  runMainLoop();  // returns once request 10 is handled
  gameThread.join();
  // Hiding may finish only after the loop has ended; waiting and pumping while the watch is still
  // attached lets the last "hidden" reach the journal.
  SDL_SyncWindow(window.window);
  SDL_PumpEvents();
  SDL_RemoveEventWatch(journalEvent, nullptr);
  std::vector<std::string> entries;
  {
    std::lock_guard lock(journalMutex);
    entries = journal;
  }

  EXPECT_EQ(output.text(), "Quillhaven has begun.\n\n");
  EXPECT_EQ(gameFrameClock().frameCounter(), 120u);
  EXPECT_TRUE(SDL_GetWindowFlags(window.window) & SDL_WINDOW_HIDDEN);
  const auto show = position(entries, "request 6");
  const auto shown = position(entries, "shown");
  const auto release = position(entries, "request 1");
  const auto hide = position(entries, "request 7");
  const auto leave = position(entries, "request 10");
  // Anchors the chain below: with this at 0 or more, each later entry must exist and follow the
  // one before.
  ASSERT_GE(show, 0);
  EXPECT_GT(shown, show);
  EXPECT_GT(release, shown);
  EXPECT_GT(hide, release);
  EXPECT_GT(leave, hide);
  // Forward index of the last "hidden": with 5 entries and the match at index 3, rend is 4 steps
  // away, less 1 gives 3; without a match it gives -1.
  const auto lastHidden =
      entries.rend() - std::find(entries.rbegin(), entries.rend(), "hidden") - 1;
  EXPECT_GT(lastHidden, hide);
  EXPECT_GT(lastHidden, shown);
  shutDownDisplay();
}

}  // namespace
}  // namespace qh
