#include "platform/stop_forwarding.h"

#include <signal.h>

#include <atomic>

#include "platform/process_spawn.h"

namespace qh {
namespace {

// Read by the signal handler: the program to ask, and whom to tell.
std::atomic<std::uint64_t> forwardedTo{0};
std::atomic<void (*)(void*)> stopCallback{nullptr};
std::atomic<void*> stopContext{nullptr};
std::atomic<bool> requested{false};

// Async-signal-safe: atomics, kill and the callback's own safe work. A
// handler function (not SIG_IGN) is reset to the default in a program
// started after it, which therefore keeps its own handling of these.
void onStopSignal(int) {
  requested.store(true);
  askProgramToEnd(forwardedTo.load());
  if (void (*callback)(void*) = stopCallback.load()) callback(stopContext.load());
}

}  // namespace

void forwardStopRequests(std::uint64_t processId, void (*onStop)(void*), void* context) {
  forwardedTo.store(processId);
  stopContext.store(context);
  stopCallback.store(onStop);
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

bool stopWasRequested() { return requested.load(); }

}  // namespace qh
