#include "core/event_pump.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/engine_requests.h"
#include "core/input_pump_hooks.h"
#include "core/window.h"
#include "core/window_view.h"
#include "platform/main_loop_wake.h"
#include "platform/stop_signals.h"

namespace qh {
namespace {

bool mainLoopRunning = false;  // main thread only

// How long a wait may sleep: SDL reads joysticks only when pumped, every
// millisecond while one is open and every few seconds to find new ones, as
// its own wait does.
int pumpIntervalMs() {
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return -1;
  return SDL_HasJoystick() ? 1 : 3000;
}

bool waitForEvent(SDL_Event& event) {
  for (;;) {
    // Taken before the pump: a wake-up added after it ends the sleep below.
    takeMainLoopWakeUps();
    // Reads the window system's events in and flushes what the last event's
    // handling asked of it.
    SDL_PumpEvents();
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST) > 0) return true;
    WindowState* window = currentWindow();
    sleepUntilWokenOrWindowEvent(window ? window->window : nullptr, pumpIntervalMs());
  }
}

MainLoopWait mainLoopWait = defaultMainLoopWait();

// While runMainLoop runs; the game thread's end waits for it to clear.
std::mutex activeMutex;
std::condition_variable activeChanged;
std::atomic<bool> mainLoopActive{false};

void setMainLoopActive(bool active) {
  {
    std::lock_guard lock(activeMutex);
    mainLoopActive.store(active);
  }
  activeChanged.notify_all();
}

class MainWindowView final : public WindowView {
 public:
  bool relativeMouseMode() const override {
    WindowState* window = currentWindow();
    return window && SDL_GetWindowRelativeMouseMode(window->window);
  }
  std::uint32_t pixelHeight() const override {
    WindowState* window = currentWindow();
    return window ? window->pixelHeight.load(std::memory_order_relaxed) : 0;
  }
  void sizeInPixels(int& width, int& height) const override {
    width = 0;
    height = 0;
    if (WindowState* window = currentWindow())
      SDL_GetWindowSizeInPixels(window->window, &width, &height);
  }
  const GameViewport& viewport() const override { return mainThreadViewport(); }
};

}  // namespace

void dispatchEvent(const SDL_Event& event, const WindowView& view) {
  // The request type is compared first: it is 0 when registration failed.
  if (event.type == engineRequestEventType()) {
    handleEngineRequest(event);
    return;
  }
  translatePumpedEvent(event, view);
  if (event.type == SDL_EVENT_QUIT) stopGame();
}

const WindowView& mainWindowView() {
  static const MainWindowView view;
  return view;
}

void pumpEvents() {
  SDL_Event event;
  if (!mainLoopWait.wait(event)) return;
  pollInputPower(event.common.timestamp);
  dispatchEvent(event, mainWindowView());
  handOverPumpedInput();
}

void runMainLoop() {
  mainLoopRunning = true;
  setMainLoopActive(true);
  // A stop request from outside (SIGINT, Ctrl+C) queues SDL's quit event
  // and wakes the wait, wherever it lands.
  beginForwardingStopRequests();
  while (mainLoopRunning) pumpEvents();
  endForwardingStopRequests();
  setMainLoopActive(false);
  discardQueuedEngineRequests();
}

MainLoopWait defaultMainLoopWait() { return {waitForEvent, addMainLoopWakeUp}; }

void setMainLoopWait(const MainLoopWait& wait) { mainLoopWait = wait; }

void wakeMainLoop() { mainLoopWait.interrupt(); }

void endMainLoopWait() {
  // The stop requests are queued and woke the loop; a wait that can miss a
  // wake-up (one that lands just before it sleeps) is woken again until the
  // loop has left.
  std::unique_lock lock(activeMutex);
  while (mainLoopActive.load() && !engineRequestsClosed()) {
    lock.unlock();
    mainLoopWait.interrupt();
    lock.lock();
    activeChanged.wait_for(lock, std::chrono::milliseconds(1),
                           [] { return !mainLoopActive.load(); });
  }
}

bool isMainLoopRunning() { return mainLoopRunning; }

void setMainLoopRunning(bool running) { mainLoopRunning = running; }

}  // namespace qh
