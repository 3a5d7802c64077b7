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

bool isMainLoopRunning();
void setMainLoopRunning(bool running);

}  // namespace qh
