#include "platform/stop_signals.h"

#include <SDL3/SDL.h>
#include <windows.h>

#include <atomic>

#include "platform/main_loop_wake.h"

namespace qh {
namespace {

std::atomic<bool> forwarding{false};
std::atomic<bool> installed{false};

// On a thread the console starts for the event.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  if (forwarding.load()) {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    quit.common.timestamp = SDL_GetTicksNS();
    SDL_PushEvent(&quit);
    addMainLoopWakeUp();
  }
  // Ctrl+C and Ctrl+Break end here: the game ends itself. For the others
  // the system ends the process once this returns: it waits instead, and
  // the process ends by itself after the game's orderly end (or when the
  // system's own limit for the event runs out).
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (;;) Sleep(INFINITE);
}

}  // namespace

void beginForwardingStopRequests() {
  addMainLoopWakeUp();  // the wake-up exists before the console calls
  if (!installed.exchange(true)) SetConsoleCtrlHandler(onConsoleControl, TRUE);
  forwarding.store(true);
}

void endForwardingStopRequests() { forwarding.store(false); }

}  // namespace qh
