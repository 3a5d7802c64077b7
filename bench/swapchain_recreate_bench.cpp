// The cost of remaking the swapchain for a resized window: the idle wait,
// the old image records, the new swapchain with its views. Run under a
// display (e.g. `xvfb-run -a -s "-screen 0 1920x1200x24"
// build/bench/swapchain_recreate_bench`).
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/renderer_for_bench.h"
#include "core/window.h"
#include "graphics/vulkan/swapchain.h"

namespace {

using namespace qh;

void recreateSwapchainAt(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  SDL_SetWindowSize(renderer.window, static_cast<int>(width), static_cast<int>(height));
  SDL_SyncWindow(renderer.window);
  storeWindowPixelSize(width, height);
  // The surface reports the new size once the window system has it.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (recreateSwapchain() == kSwapchainMade && swapchainState.extent.width == width &&
        swapchainState.extent.height == height)
      break;
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (swapchainState.extent.width != width || swapchainState.extent.height != height) {
    state.SkipWithError("the window did not take the size");
    return;
  }
  for (auto _ : state) {
    if (recreateSwapchain() != kSwapchainMade) {
      state.SkipWithError("recreateSwapchain failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(recreateSwapchainAt)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
