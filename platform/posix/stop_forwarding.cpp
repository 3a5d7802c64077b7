#include "platform/stop_forwarding.h"

#include <signal.h>

#include <initializer_list>

namespace qh {
namespace {

// A handler function (not SIG_IGN) is reset to the default in a program
// started after it, which therefore keeps its own handling of these.
void forwardStopSignal(int) { takeStopRequest(); }

}  // namespace

void installStopRequestHandler() {
  struct sigaction action {};
  action.sa_handler = forwardStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

}  // namespace qh
