#include "core/event_pump.h"

#include <SDL3/SDL_events.h>

#include "core/engine_requests.h"

namespace qh {
namespace {

bool mainLoopRunning = false;  // main thread only

}  // namespace

void dispatchEvent(const SDL_Event& event) {
  // The request type is compared first: it is 0 when registration failed.
  if (event.type == engineRequestEventType()) {
    handleEngineRequest(event);
  } else if (event.type == SDL_EVENT_QUIT) {
    stopGame();
  }
}

void pumpEvents() {
  SDL_Event event;
  if (!SDL_WaitEvent(&event)) return;
  dispatchEvent(event);
}

void runMainLoop() {
  mainLoopRunning = true;
  while (mainLoopRunning) pumpEvents();
  discardQueuedEngineRequests();
}

bool isMainLoopRunning() { return mainLoopRunning; }

void setMainLoopRunning(bool running) { mainLoopRunning = running; }

}  // namespace qh
