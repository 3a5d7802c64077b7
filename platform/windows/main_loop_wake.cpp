#include "platform/main_loop_wake.h"

#include <SDL3/SDL.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qh {
namespace {

// An auto-reset event: taking it (a wait that it ends) resets it.
std::atomic<HANDLE> wakeEvent{nullptr};

// Events SDL was handed on threads other than the main one, counted by the
// watch below; the main thread's sleeps compare it with what they saw last.
std::atomic<std::uint64_t> pushedElsewhere{0};
std::uint64_t pushedElsewhereSeen = 0;  // main thread only
// When the main thread last saw new pushes (GetTickCount64), main thread only.
ULONGLONG newPushesSeenAt = 0;
// How long after pushes from another thread the sleeps stay short.
constexpr ULONGLONG kPushSettleMs = 50;
// The thread that sleeps here (SDL's own idea of its main thread needs
// SDL_RunApp, which not every program of the engine's calls).
std::atomic<DWORD> sleepingThread{0};

// Set on each window once the watch is in SDL's list for it: SDL's event
// subsystem (and its watch list) outlives every window, so a window that
// lacks it is the first since SDL's events began again.
constexpr const char* kWatchedProperty = "qh.main_loop_wake.watched";

HANDLE wakeUp() {
  HANDLE event = wakeEvent.load(std::memory_order_acquire);
  if (event) return event;
  const HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!made) return nullptr;
  if (wakeEvent.compare_exchange_strong(event, made)) return made;
  CloseHandle(made);  // another thread made it first
  return event;
}

// Called by SDL for every event pushed, on the pushing thread, with SDL's
// watch list locked: only an atomic add and SetEvent here. The window's own
// messages wake the main thread's wait by themselves; what SDL's threads
// push does not (with the mouse grabbed SDL reads raw mouse input on a
// thread of its own), nor does a push of another thread of the engine.
bool SDLCALL wakeForPushElsewhere(void*, SDL_Event*) {
  if (GetCurrentThreadId() != sleepingThread.load(std::memory_order_relaxed)) {
    pushedElsewhere.fetch_add(1, std::memory_order_release);
    if (const HANDLE event = wakeEvent.load(std::memory_order_acquire)) SetEvent(event);
  }
  return true;
}

void watchPushesFor(SDL_Window* window) {
  if (!window) return;
  const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
  if (SDL_GetBooleanProperty(properties, kWatchedProperty, false)) return;
  // Never twice in the list: a watch left from an earlier window stays.
  SDL_RemoveEventWatch(wakeForPushElsewhere, nullptr);
  if (SDL_AddEventWatch(wakeForPushElsewhere, nullptr))
    SDL_SetBooleanProperty(properties, kWatchedProperty, true);
}

}  // namespace

void addMainLoopWakeUp() {
  if (const HANDLE event = wakeUp()) SetEvent(event);
}

void takeMainLoopWakeUps() {
  if (const HANDLE event = wakeUp()) WaitForSingleObject(event, 0);
}

void sleepUntilWokenOrWindowEvent(SDL_Window* window, int timeoutMs) {
  HANDLE event = wakeUp();
  sleepingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  watchPushesFor(window);
  // SDL calls the watch before it queues the event: a pump in between finds
  // nothing, and the wake-up was spent. For a while after pushes from
  // another thread the sleeps last a millisecond, so an event in flight is
  // fetched by a later pump even when the pushing thread is held up between
  // the watch and the queue (a busy machine): one short sleep was not
  // always enough, and such an event then waited for the next message.
  DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const std::uint64_t pushes = pushedElsewhere.load(std::memory_order_acquire);
  const ULONGLONG now = GetTickCount64();
  if (pushes != pushedElsewhereSeen) {
    pushedElsewhereSeen = pushes;
    newPushesSeenAt = now;
  }
  if (now - newPushesSeenAt < kPushSettleMs) limit = std::min<DWORD>(limit, 1);
  // The window's messages arrive in this thread's queue: any of them ends
  // the sleep, also one the pump left there (MWMO_INPUTAVAILABLE).
  MsgWaitForMultipleObjectsEx(event ? 1 : 0, event ? &event : nullptr, limit, QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}

}  // namespace qh
