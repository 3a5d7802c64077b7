#pragma once

// The renderer on a hidden window for the length of one benchmark; run the
// benchmarks under a display (e.g. `xvfb-run -a`).

#include <SDL3/SDL.h>

#include <cstdint>
#include <mutex>

#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh::bench {

struct RendererForBench {
  SDL_Window* window = nullptr;
  bool up = false;
  RendererForBench() {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return;
    window = SDL_CreateWindow("bench", 320, 180, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    up = window && initRenderer("", "RendererBench", window, 320, 180).empty();
  }
  ~RendererForBench() {
    shutdownRenderer();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

inline void flush() {
  std::lock_guard lock(queueMutex);
  flushAndReclaim();
}

// Submits what is queued, waits until the graphics queue has run it and
// retires it.
inline void waitForGraphics() {
  GpuQueue& graphics = *rendererDevice.graphicsQueue;
  std::uint64_t last = 0;
  {
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
    last = graphics.counter;
  }
  waitForQueueValue(graphics, last);
  flush();
}

}  // namespace qh::bench
