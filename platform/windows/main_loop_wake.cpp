#include "platform/main_loop_wake.h"

#include <windows.h>

#include <atomic>

namespace qh {
namespace {

// An auto-reset event: taking it (a wait that it ends) resets it.
std::atomic<HANDLE> wakeEvent{nullptr};

HANDLE wakeUp() {
  HANDLE event = wakeEvent.load(std::memory_order_acquire);
  if (event) return event;
  const HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!made) return nullptr;
  if (wakeEvent.compare_exchange_strong(event, made)) return made;
  CloseHandle(made);  // another thread made it first
  return event;
}

}  // namespace

void addMainLoopWakeUp() {
  if (const HANDLE event = wakeUp()) SetEvent(event);
}

void takeMainLoopWakeUps() {
  if (const HANDLE event = wakeUp()) WaitForSingleObject(event, 0);
}

void sleepUntilWokenOrWindowEvent(SDL_Window*, int timeoutMs) {
  // The window's messages arrive in this thread's queue: any of them ends
  // the sleep, also one the pump left there (MWMO_INPUTAVAILABLE).
  HANDLE event = wakeUp();
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  MsgWaitForMultipleObjectsEx(event ? 1 : 0, event ? &event : nullptr, limit, QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}

}  // namespace qh
