#include "core/event_pump.h"

#include <SDL3/SDL.h>

#include "core/engine_requests.h"
#include "core/input_pump_hooks.h"
#include "core/window.h"
#include "core/window_view.h"

namespace qh {
namespace {

bool mainLoopRunning = false;  // main thread only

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
  if (!SDL_WaitEvent(&event)) return;
  pollInputPower(event.common.timestamp);
  dispatchEvent(event, mainWindowView());
  handOverPumpedInput();
}

void runMainLoop() {
  mainLoopRunning = true;
  while (mainLoopRunning) pumpEvents();
  discardQueuedEngineRequests();
}

bool isMainLoopRunning() { return mainLoopRunning; }

void setMainLoopRunning(bool running) { mainLoopRunning = running; }

}  // namespace qh
