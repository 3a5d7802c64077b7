#pragma once

#include <cstdint>
#include <string_view>

union SDL_Event;

namespace qh {

// What the game thread (or the main thread itself) asks the main thread to
// do with the window; the code travels in an SDL user event.
enum class EngineRequest : std::int32_t {
  RelativeMouseOn = 0,
  RelativeMouseOff = 1,
  // 2 is never posted.
  FullScreenOn = 3,
  FullScreenOff = 4,
  ToggleFullScreen = 5,
  ShowWindow = 6,
  HideWindow = 7,
  SetTitle = 8,     // data: a heap text
  SetViewport = 9,  // data: a heap GameViewport
  LeaveMainLoop = 10,
};

// Where the game is drawn in the window, in window pixels, and how window
// pixels scale to game pixels; maps pointer positions to game coordinates.
struct GameViewport {
  std::int32_t gameAreaX = 0;
  std::int32_t gameAreaY = 0;
  std::uint32_t gameAreaWidth = 1;
  std::uint32_t gameAreaHeight = 1;
  double scaleX = 1.0;
  double scaleY = 1.0;
};
static_assert(sizeof(GameViewport) == 32);

// Main thread, at start-up: registers the one request event type. Returns
// false (after ERROR "OOM") when SDL has none left; requests then travel with
// type 0.
bool registerEngineRequestType();
std::uint32_t engineRequestEventType();

// Any thread. Takes ownership of `payload` (a block from std::malloc, for
// codes 8 and 9): freed by the main thread after use, or here when the push
// fails, which returns false.
bool postEngineRequest(EngineRequest code, void* payload = nullptr);
// Copies the text or block to the heap and posts code 8 or 9.
bool postTitleRequest(std::string_view title);
bool postViewportRequest(const GameViewport& viewport);

// Any thread: clears the game-running flag, then asks the main thread to
// release the mouse, hide the window and leave its loop.
void stopGame();

// Once the display is gone: every later request is refused without reaching
// SDL, whose wake-up of the waiting main thread writes to the lost display
// (and so would meet the loss again, holding SDL's locks). Returns once the
// pushes already under way on other threads have ended or been abandoned, so
// none reaches SDL afterwards.
void closeEngineRequests();

bool engineRequestsClosed();

// A thread that met the lost display inside a push and never returns from
// it: the push no longer counts as under way. Nothing when it is in none.
void abandonEngineRequestPush();

// Main thread: carries out one request event and frees its data.
void handleEngineRequest(const SDL_Event& event);

// Main thread: takes every request still queued and frees its data. Run when
// the main loop ends and again at shutdown.
void discardQueuedEngineRequests();

// Main thread: the viewport of the last request 9.
const GameViewport& mainThreadViewport();

}  // namespace qh
