#pragma once

union SDL_Event;

namespace qh {

class WindowView;

// Main thread: waits for one SDL event, refreshes the system's power data
// when due, handles the event and hands the pass's input to the game thread.
void pumpEvents();

// Handles one event as a pump pass does, without waiting for it and without
// the hand-over; the window side is read through `view`.
void dispatchEvent(const SDL_Event& event, const WindowView& view);

// The window side of the current window record (none: a 0 x 0 window).
const WindowView& mainWindowView();

// Main thread: pumps while the main-loop flag stays set (request 10 clears
// it), then frees the requests still queued.
void runMainLoop();

// The wait of a pump pass, and how another thread cuts it short. SDL's own
// wake-up of a waiting main thread travels over the window system's
// connection, which the game thread's presents read too: it can be taken
// there, and the wait then sleeps on until its next poll, seconds later.
struct MainLoopWait {
  // Blocks until an event is taken; false on failure.
  bool (*wait)(SDL_Event& event) = nullptr;
  // Any thread: makes a blocked wait look at its queue again.
  void (*interrupt)() = nullptr;
};
// SDL_WaitEvent, interrupted by a signal to the thread running the main loop.
MainLoopWait sdlMainLoopWait();
// The wait the pump uses (tests put their own); the default is SDL's.
void setMainLoopWait(const MainLoopWait& wait);

// The game thread, as its frame loop's last step: its stop requests are
// queued, and the main loop's wait is cut short until the loop has left (or
// the engine requests were closed, when the main thread ends the game itself).
void endMainLoopWait();

bool isMainLoopRunning();
void setMainLoopRunning(bool running);

}  // namespace qh
