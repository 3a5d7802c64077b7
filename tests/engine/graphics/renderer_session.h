#pragma once

// A hidden 320x180 Vulkan window with the renderer brought up on it, for the
// engine tests of the renderer. Shut down (and the window gone) at the end.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file_sources.h"
#include "core/user_folder.h"
#include "tests/support/test_support.h"

#include "core/log.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_memory_leaks.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh::test {

// The user folder (where the pipeline cache goes) is a fresh temporary one
// unless a test mounts its own first: `ownUserFolder` false.
class RendererSession {
 public:
  explicit RendererSession(const std::string& deviceName = "", bool ownUserFolder = true) {
    // Messages from earlier sessions must not be taken for repeats.
    rotateLogRepeats();
    rotateLogRepeats();
    if (ownUserFolder) {
      userFolder_ = std::make_unique<TempFolder>();
      clearSources();
      EXPECT_TRUE(ensureUserFolder(userFolder_->path().string()));
      EXPECT_TRUE(mountSource(userFolder_->path().string()));
    }
    EXPECT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("Renderer test", 320, 180, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    EXPECT_NE(window_, nullptr) << SDL_GetError();
    leaksBefore_ = gpuMemoryLeakReports();
    error = initRenderer(deviceName, "RendererTests", window_, 320, 180);
  }

  ~RendererSession() {
    shutdownRenderer();
    EXPECT_EQ(rendererDevice.device, VK_NULL_HANDLE);
    EXPECT_EQ(gpuMemoryLeakReports(), leaksBefore_) << "unfreed GPU memory";
    gpuTestSwitches = {};
    clearGpuDeviceLost();
    setGpuWaitLimit(10'000'000'000ull);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (userFolder_) clearSources();
  }

  RendererSession(const RendererSession&) = delete;
  RendererSession& operator=(const RendererSession&) = delete;

  SDL_Window* window() const { return window_; }

  std::string error;

 private:
  std::unique_ptr<TempFolder> userFolder_;
  SDL_Window* window_ = nullptr;
  int leaksBefore_ = 0;
};

// Submits what `context` recorded and waits until the GPU has run it.
inline bool submitAndWait(RecordingContext& context) {
  SubmissionResult result = queueSubmission(context);
  return result.queue && waitForQueueValue(*result.queue, result.value);
}

// How many allocations the memory allocator holds now.
inline std::uint32_t gpuAllocationCount() {
  VmaTotalStatistics statistics{};
  vmaCalculateStatistics(rendererDevice.allocator, &statistics);
  return statistics.total.statistics.allocationCount;
}

// Retires whatever the GPU has finished.
inline void reclaim() {
  std::lock_guard lock(queueMutex);
  flushAndReclaim();
}

}  // namespace qh::test
