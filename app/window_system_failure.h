#pragma once

// The ends after the window system failed under the game: on X11 the server
// went away, or a protocol error (the window destroyed from outside, a
// request the server refused). Windows reports no such failure to the
// engine (a window destroyed there is a close), so its build has none of
// this and every call below does nothing.

#include <memory>
#include <thread>

namespace qh {

struct Project;

// What ends the engine after the game thread returned, as engineMain's
// orderly end does but without touching the display.
using EngineEndWithoutDisplay = void (*)(std::unique_ptr<Project> project, bool rendererRan);

// Main thread, before the first connection to the display.
void watchWindowSystemFailures(EngineEndWithoutDisplay endEngine);

// Main thread, as the game thread is about to start: from now on a failure
// ends the game in order; before, it ends the process at once.
void noteGameStarting();
// The game thread itself, first and last.
void noteGameThreadRunning();
void noteGameThreadReturned();
// Main thread: what the end after a lost display takes over from the main
// loop (none: the game thread was joined).
void noteRunningGame(std::thread* gameThread, std::unique_ptr<Project>* project, bool rendererRan);

// Main thread, after the orderly end: ends the process with 1 when the
// window system failed (the cut-off armed then sleeps on and would log into
// what static destruction takes down).
void endIfWindowSystemFailed();

}  // namespace qh
