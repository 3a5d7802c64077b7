#include "platform/stop_signals.h"

#include <SDL3/SDL.h>
#include <windows.h>

#include <atomic>

#include "platform/main_loop_wake.h"
#include "platform/windows/console_stop_events.h"

namespace qh {
namespace {

std::atomic<bool> forwarding{false};
std::atomic<bool> installed{false};
// A Ctrl+C or Ctrl+Break forwarded already.
std::atomic<bool> stopForwarded{false};

// On a thread the console starts for the event.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (!isConsoleStopEvent(event)) return FALSE;
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  // An interrupt once the game is ending (the main loop has ended, or an
  // earlier one asked for the end) ends the process: the system's own
  // handler, next in line, exits. The orderly end waits for saves without
  // a deadline, and one stuck on a stalled drive must not hold the player.
  if (interrupt && (!forwarding.load() || stopForwarded.exchange(true))) return FALSE;
  if (forwarding.load()) {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    quit.common.timestamp = SDL_GetTicksNS();
    SDL_PushEvent(&quit);
    addMainLoopWakeUp();
  }
  // The console's close waits for the game's orderly end, so that saves
  // under way finish.
  return endConsoleStopEvent(event);
}

}  // namespace

void beginForwardingStopRequests() {
  addMainLoopWakeUp();  // the wake-up exists before the console calls
  if (!installed.exchange(true)) SetConsoleCtrlHandler(onConsoleControl, TRUE);
  stopForwarded.store(false);
  forwarding.store(true);
}

void endForwardingStopRequests() { forwarding.store(false); }

}  // namespace qh
