#pragma once

// Requests to stop that come from outside the program: SIGINT and SIGTERM
// on POSIX; the console's Ctrl+C, Ctrl+Break and close on Windows. While
// forwarded, each one becomes SDL's quit event (the game then ends in
// order, as after a close of its window) and ends the main loop's sleep at
// once (addMainLoopWakeUp).
// - POSIX: SDL's own handler, in place while its event subsystem is up,
//   queues the quit event; the handler put over it runs it and then adds
//   the wake-up, so that a signal landing between the pump and the sleep,
//   or on another thread, does not wait for the next pump. Without SDL's
//   handler (none, or SDL told to keep none) nothing is put in place.
// - Windows: SDL keeps no console handler: this one pushes the quit event
//   itself, on the thread the console calls it on, and adds the wake-up.
//   The console's close (the system ends the process as soon as the
//   handler returns, or some seconds later) is held off until the process
//   exits after the game's orderly end, so that saves under way finish.
//   A second Ctrl+C or Ctrl+Break, or one after the main loop has ended,
//   ends the process at once (the system's handler).

namespace qh {

// Main thread, as the main loop starts.
void beginForwardingStopRequests();

// Main thread, as the main loop ends: POSIX puts SDL's handler back. On
// Windows the handler stays: the game is ending already, so a later close
// is held off until the process exits, and a later Ctrl+C ends it.
void endForwardingStopRequests();

}  // namespace qh
