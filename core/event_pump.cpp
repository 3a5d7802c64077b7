#include "core/event_pump.h"

#include <SDL3/SDL.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/engine_requests.h"
#include "core/input_pump_hooks.h"
#include "core/window.h"
#include "core/window_view.h"

namespace qh {
namespace {

bool mainLoopRunning = false;  // main thread only

// A signal with nothing to do: its arrival makes the main thread's poll
// return, and SDL then looks at its queue again.
constexpr int kWakeSignal = SIGURG;
std::atomic<pthread_t> mainLoopThread{};  // set before mainLoopActive

void onWakeSignal(int) {}

bool waitWithSdl(SDL_Event& event) { return SDL_WaitEvent(&event); }

void interruptMainLoopThread() { pthread_kill(mainLoopThread.load(), kWakeSignal); }

MainLoopWait mainLoopWait = sdlMainLoopWait();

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
  struct sigaction action {};
  action.sa_handler = onWakeSignal;
  action.sa_flags = SA_RESTART;  // only waits return early, other calls go on
  sigemptyset(&action.sa_mask);
  sigaction(kWakeSignal, &action, nullptr);
  mainLoopThread.store(pthread_self());
  mainLoopRunning = true;
  setMainLoopActive(true);
  while (mainLoopRunning) pumpEvents();
  setMainLoopActive(false);
  discardQueuedEngineRequests();
}

MainLoopWait sdlMainLoopWait() { return {waitWithSdl, interruptMainLoopThread}; }

void setMainLoopWait(const MainLoopWait& wait) { mainLoopWait = wait; }

void endMainLoopWait() {
  // The stop requests are queued; SDL's wake-up for them may be lost. The
  // game thread is done with the window system, so nothing takes this wake.
  // A signal that lands just before the wait begins is missed: it is sent
  // again until the loop has left.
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
