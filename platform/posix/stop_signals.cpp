#include "platform/stop_signals.h"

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
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && isOurs(current))
      sigaction(signal, &replaced[slotOf(signal)], nullptr);
  }
}

}  // namespace qh
