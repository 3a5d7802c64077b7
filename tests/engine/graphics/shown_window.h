#pragma once

// For tests whose windows the display shows: placing and sizing a window
// (with its new pixel size recorded by the event filter), and the viewports
// the game-resolution hook posted, handled as the main thread handles them.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/engine_requests.h"
#include "core/window.h"

namespace qh::test {

// Sizes the window and places it at (40, 30), all of it on the test display;
// pumps until the event filter has recorded the new pixel size.
inline bool resizeShownWindow(SDL_Window* window, int width, int height) {
  SDL_SetEventFilter(onWindowPixelSizeChanged, nullptr);
  SDL_SetWindowSize(window, width, height);
  SDL_SetWindowPosition(window, 40, 30);
  SDL_SyncWindow(window);
  const std::uint64_t word =
      static_cast<std::uint32_t>(width) | (std::uint64_t{static_cast<std::uint32_t>(height)} << 32);
  // Only a window that never resizes reaches this bound.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (windowPixelSizeWord() != word) {
    if (std::chrono::steady_clock::now() > limit) return false;
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void registerRequestTypeOnce() {
  static const bool registered = registerEngineRequestType();
  EXPECT_TRUE(registered);
}

// The viewports posted since the last call, each handled as the main thread
// handles it (so mainThreadViewport is the last of them).
inline std::vector<GameViewport> takePostedViewports() {
  std::vector<GameViewport> posted;
  SDL_Event event;
  const Uint32 type = engineRequestEventType();
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, type, type) == 1) {
    const bool viewport = event.user.code == static_cast<Sint32>(EngineRequest::SetViewport);
    handleEngineRequest(event);
    if (viewport) posted.push_back(mainThreadViewport());
  }
  return posted;
}

}  // namespace qh::test
