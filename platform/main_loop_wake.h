#pragma once

// The main thread's sleep between pumps of SDL, and the wake-up with which
// any thread ends it. SDL's own wait is not used: on X11 its wake-up for a
// pushed event travels over the window's connection, which the game
// thread's presents read too, so the wake-up can be taken there and the
// wait sleeps on. This wake-up is a counter that only the main thread takes
// (POSIX: an eventfd; Windows: an auto-reset event).

struct SDL_Window;

namespace qh {

// Any thread, also a POSIX signal handler (it is async-signal-safe): the
// current sleep, or the next one, ends at once.
void addMainLoopWakeUp();

// Main thread, before each pump: forgets the wake-ups so far, so that one
// added after this ends the next sleep.
void takeMainLoopWakeUps();

// Main thread, after a pump found no event: sleeps until a wake-up is
// added, the window system has something for this thread, or `timeoutMs`
// passed (-1: no limit).
// - X11 (the video driver "x11"): traffic on `window`'s connection; returns
//   at once when events the pump's own round trips read in wait in Xlib's
//   queue already, since the connection then shows nothing to wait for.
// - Windows: a message in this thread's queue (MsgWaitForMultipleObjectsEx),
//   also one the pump looked at and left there.
// - Any other driver: the wake-up and the time limit only.
void sleepUntilWokenOrWindowEvent(SDL_Window* window, int timeoutMs);

}  // namespace qh
