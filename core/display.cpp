/*
 * Brings up SDL, the window and the request events in that order, and on shutdown detaches the
 * event filter and the current window before destroying them.
 */
#include "core/display.h"

#include <SDL3/SDL.h>

#include <string>

#include "core/engine_requests.h"
#include "core/log.h"
#include "platform/gamepad_library.h"

namespace qh {

bool bringUpDisplay(WindowSettings& settings) {
  holdGamepadLibrary();
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    logError(std::string("SDL Error: ") + SDL_GetError());
    return false;
  }
  WindowState* window = createWindow(settings);
  if (!window) return false;
  setCurrentWindow(window);
  registerEngineRequestType();
  SDL_SetEventFilter(onWindowPixelSizeChanged, nullptr);
  return true;
}

void shutDownDisplay() {
  WindowState* window = currentWindow();
  if (!window) return;
  // Queued titles and viewports own malloc blocks that SDL does not free with its events.
  discardQueuedEngineRequests();
  SDL_SetEventFilter(nullptr, nullptr);
  // Cleared before the delete, so currentWindow() cannot return a dangling record.
  setCurrentWindow(nullptr);
  if (window->window) SDL_DestroyWindow(window->window);
  delete window;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_GAMEPAD)) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace qh
