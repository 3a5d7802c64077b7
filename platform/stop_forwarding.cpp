/*
 * Passes stop requests on to a started program: forwardStopRequests stores the target in atomics,
 * which takeStopRequest reads from the handler. The handler is installed after the first stores,
 * and only once.
 */
#include "platform/stop_forwarding.h"

#include <atomic>

#include "platform/process_spawn.h"

namespace qh {
namespace {

// Read by the handler: the program to ask, and whom to tell.
std::atomic<std::uint64_t> forwardedTo{0};
std::atomic<void (*)(void*)> stopCallback{nullptr};
std::atomic<void*> stopContext{nullptr};
std::atomic<bool> requested{false};

}  // namespace

void forwardStopRequests(std::uint64_t processId, void (*onStop)(void*), void* context) {
  forwardedTo.store(processId);
  // Stored before the callback, so a handler that sees the new callback finds its context.
  stopContext.store(context);
  stopCallback.store(onStop);
  static const bool installed = (installStopRequestHandler(), true);
  (void)installed;
}

bool stopWasRequested() { return requested.load(); }

void takeStopRequest() {
  requested.store(true);
  if (void (*callback)(void*) = stopCallback.load()) callback(stopContext.load());
  askProgramToEnd(forwardedTo.load());
}

}  // namespace qh
