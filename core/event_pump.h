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
// it), then frees the requests still queued. Meanwhile a stop request from
// outside the program (SIGINT, SIGTERM; the console's Ctrl+C or close)
// becomes a quit that wakes the wait at once (platform/stop_signals.h).
void runMainLoop();

// The wait of a pump pass, and how another thread cuts it short. SDL's own
// wait sleeps on the window system's connection, and its wake-up for a
// pushed event travels over that connection, which the game thread's
// presents read too: the wake-up can be taken there, and the wait then
// sleeps on until its next poll, seconds later.
struct MainLoopWait {
  // Blocks until an event is taken; false on failure.
  bool (*wait)(SDL_Event& event) = nullptr;
  // Any thread: makes a blocked wait look at its queue again.
  void (*interrupt)() = nullptr;
};
// The main loop's own wait: it sleeps on a wake-up counter that only it
// takes and on the window system (platform/main_loop_wake.h: X11's
// connection, Windows' message queue), then pumps SDL without blocking; the
// interrupt adds to the counter, so no wake-up is lost. Joysticks are pumped
// as often as SDL's own wait pumps them.
MainLoopWait defaultMainLoopWait();
// The wait the pump uses (tests put their own).
void setMainLoopWait(const MainLoopWait& wait);

// Any thread, after queuing an event for the main thread (every engine
// request does): cuts the main loop's wait short.
void wakeMainLoop();

// The game thread, as its frame loop's last step: its stop requests are
// queued, and the main loop's wait is cut short until the loop has left (or
// the engine requests were closed, when the main thread ends the game itself).
void endMainLoopWait();

bool isMainLoopRunning();
void setMainLoopRunning(bool running);

}  // namespace qh
