#include "platform/stop_forwarding.h"

#include <windows.h>

#include "platform/windows/console_stop_events.h"

namespace qh {
namespace {

// On a thread the console starts for the event. A program started on the
// same console gets Ctrl+C there itself; its window is closed as well.
BOOL WINAPI forwardConsoleControl(DWORD event) {
  if (!isConsoleStopEvent(event)) return FALSE;
  takeStopRequest();
  return endConsoleStopEvent(event);
}

}  // namespace

void installStopRequestHandler() { SetConsoleCtrlHandler(forwardConsoleControl, TRUE); }

}  // namespace qh
