#pragma once

union SDL_Event;

namespace qh {

// Main thread: waits for one SDL event and handles it.
void pumpEvents();

// Handles one event as a pump pass does, without waiting for it.
void dispatchEvent(const SDL_Event& event);

// Main thread: pumps while the main-loop flag stays set (request 10 clears
// it), then frees the requests still queued.
void runMainLoop();

bool isMainLoopRunning();
void setMainLoopRunning(bool running);

}  // namespace qh
