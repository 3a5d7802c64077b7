#include "platform/stop_forwarding.h"

#include <windows.h>

#include <atomic>

#include "platform/process_spawn.h"

namespace qh {
namespace {

std::atomic<std::uint64_t> forwardedTo{0};
std::atomic<void (*)(void*)> stopCallback{nullptr};
std::atomic<void*> stopContext{nullptr};
std::atomic<bool> requested{false};

// On a thread the console starts for the event. A program started on the
// same console gets Ctrl+C there itself; a window of its own is closed too.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  requested.store(true);
  if (void (*callback)(void*) = stopCallback.load()) callback(stopContext.load());
  askProgramToEnd(forwardedTo.load());
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The system ends the process once this returns: it waits instead, and
  // the process ends by itself once the program it waits for has.
  for (;;) Sleep(INFINITE);
}

}  // namespace

void forwardStopRequests(std::uint64_t processId, void (*onStop)(void*), void* context) {
  forwardedTo.store(processId);
  stopContext.store(context);
  stopCallback.store(onStop);
  static const bool installed = SetConsoleCtrlHandler(onConsoleControl, TRUE);
  (void)installed;
}

bool stopWasRequested() { return requested.load(); }

}  // namespace qh
