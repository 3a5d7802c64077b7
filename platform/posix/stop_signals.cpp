#include "platform/stop_signals.h"

#include <sched.h>
#include <signal.h>

#include <atomic>

#include "platform/main_loop_wake.h"

namespace qh {
namespace {

constexpr int kStopSignals[2] = {SIGINT, SIGTERM};

// The handlers found in place (SDL's), per signal; written only by the main
// thread while ours is not installed for that signal. `kept` publishes a slot
// to the handler: installing a handler orders nothing a race checker can see.
struct sigaction replaced[2];
std::atomic<bool> kept[2];
std::atomic<bool> forwarding{false};
// Handlers of ours under way, on any thread. One that saw `forwarding` on
// puts ours back: the end waits for them, so that none does it after the
// end has put SDL's back. A lock-free counter, as a handler needs.
std::atomic<int> handlersRunning{0};
static_assert(std::atomic<int>::is_always_lock_free);

int slotOf(int signal) { return signal == kStopSignals[0] ? 0 : 1; }

bool isHandlerFunction(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void onStopSignal(int signal, siginfo_t* info, void* context);

struct sigaction ours() {
  struct sigaction action {};
  action.sa_sigaction = onStopSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

bool isOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onStopSignal;
}

// Async-signal-safe throughout: sigaction and the wake-up's write.
void onStopSignal(int signal, siginfo_t* info, void* context) {
  handlersRunning.fetch_add(1);
  const int slot = slotOf(signal);
  if (kept[slot].load(std::memory_order_acquire)) {
    const struct sigaction& previous = replaced[slot];
    if (previous.sa_flags & SA_SIGINFO)
      previous.sa_sigaction(signal, info, context);
    else
      previous.sa_handler(signal);
  }
  // SDL's handler puts itself back in place each time it runs.
  if (forwarding.load()) {
    const struct sigaction again = ours();
    sigaction(signal, &again, nullptr);
  }
  addMainLoopWakeUp();
  handlersRunning.fetch_sub(1);
}

}  // namespace

void beginForwardingStopRequests() {
  addMainLoopWakeUp();  // the counter exists before a handler can use it
  forwarding.store(true);
  const struct sigaction action = ours();
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || isOurs(current) || !isHandlerFunction(current))
      continue;
    replaced[slotOf(signal)] = current;
    kept[slotOf(signal)].store(true, std::memory_order_release);
    sigaction(signal, &action, nullptr);
  }
}

void endForwardingStopRequests() {
  forwarding.store(false);
  // Both sequentially consistent: a handler that counts itself after this
  // load sees the store and leaves SDL's handler where it is; one counted
  // before is waited for. A handler is a few calls long.
  while (handlersRunning.load() != 0) sched_yield();
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && isOurs(current))
      sigaction(signal, &replaced[slotOf(signal)], nullptr);
  }
}

}  // namespace qh
