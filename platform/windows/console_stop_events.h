#pragma once

// The console's control events that ask a program to stop, and how a
// handler holds off the end the system deals for the last ones.

#include <windows.h>

namespace qh {

inline bool isConsoleStopEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return true;
    default: return false;
  }
}

// What the handler returns: Ctrl+C and Ctrl+Break end there (the program
// ends itself). For the others the system ends the process once the
// handler returns: it waits instead, and the process ends by itself after
// its orderly end (or when the system's own limit for the event runs out).
inline BOOL endConsoleStopEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (;;) Sleep(INFINITE);
}

}  // namespace qh
