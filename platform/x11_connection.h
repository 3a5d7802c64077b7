#pragma once

// Xlib, as SDL loads it, for the engine's X11 handling. Built where X11
// exists (the POSIX build), not for Windows; every function copes with a
// null connection (another video driver).

namespace qh {

// Xlib's default handlers end the process with exit() on whatever thread met
// a protocol error or the lost connection, with engine threads still running
// (exit's static destruction then waits on them). Loads Xlib as SDL will (the
// same library, so the handlers are the ones SDL's connections use) and puts
// the engine's own in place: call before the video subsystem opens the first
// connection. Nothing when the system has no Xlib.
// - `onLost` runs on the thread that met the lost connection and must end
//   the process itself, touching the display no more.
// - `onError` gets a protocol error's description, on the thread whose call
//   met it, while Xlib keeps that connection to that thread: it must not wait
//   for another thread's window-system call. When it returns, the call goes on.
void handleXFailures(void (*onLost)(), void (*onError)(const char* description));

// The socket of Xlib connection `xDisplay` (a Display*), to wait on with
// poll; -1 without one.
int xConnectionFd(void* xDisplay);

// Whether events already read from connection `xDisplay` wait in Xlib's
// queue (after flushing what was asked of it): a round trip may read events
// in, and the socket then shows nothing to poll for.
bool xEventsQueued(void* xDisplay);

// A connection of its own to the server of `xDisplay`, for traffic that must
// not be read on that one; null when it cannot be made.
void* openXConnectionBeside(void* xDisplay);
// Closes it; after the server went away it is left (closing would meet the
// loss once more).
void closeXConnection(void* xDisplay);
// The xcb connection under `xDisplay`; null without libX11-xcb.
void* xcbConnectionOf(void* xDisplay);

}  // namespace qh
