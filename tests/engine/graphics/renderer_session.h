#pragma once

// A hidden 320x180 Vulkan window with the renderer brought up on it, for the
// engine tests of the renderer. Shut down (and the window gone) at the end.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "core/user_folder.h"
#include "tests/support/test_support.h"

#include "core/log.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_buffer.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_memory_leaks.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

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

// The allocation count without the pixel-upload staging blocks kept for
// reuse: those pooled blocks are given back first.
inline std::uint32_t gpuAllocationCountBesidesPooledStaging() {
  {
    std::lock_guard lock(imageStagingPool.mutex);
    imageStagingPool.freeBlocks.destroyAll();
  }
  return gpuAllocationCount();
}

// Retires whatever the GPU has finished.
inline void reclaim() {
  std::lock_guard lock(queueMutex);
  flushAndReclaim();
}

// Copies the image (made with transfer-source usage) into a cpuReads buffer
// and returns its bytes. With `staged`, the buffer's memory counts as not
// host-visible, so that GpuBuffer::upload copies to its staging buffer and
// waits; otherwise the copy is waited for here.
inline std::vector<std::uint8_t> readBack(GpuImage& image, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t pixelSize,
                                          bool staged = false) {
  auto onGraphics = [](VkAccessFlags2 access, VkPipelineStageFlags2 stage) {
    return BarrierTarget{access, stage, rendererDevice.graphicsQueue};
  };
  const std::uint64_t size = std::uint64_t{width} * height * pixelSize;
  GpuBuffer out;
  out.cpuReads = 1;
  gpuTestSwitches.memoryNotHostVisible = staged;
  EXPECT_TRUE(out.create(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                         VMA_ALLOCATION_CREATE_MAPPED_BIT |
                             VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT |
                             VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT,
                         0.5f));
  gpuTestSwitches.memoryNotHostVisible = false;
  EXPECT_EQ(out.needsStaging, staged ? 1 : 0);

  RecordingContext context;
  image.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   onGraphics(VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT),
                   context);
  out.barrier(onGraphics(VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT), context);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(context.current, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         out.deviceBuffer, 1, &region);
  if (!staged) {
    recordCopiesDoneForHost(context.current);
    EXPECT_TRUE(submitAndWait(context));
  }
  const std::uint8_t* bytes = out.upload(context);
  std::vector<std::uint8_t> result;
  if (bytes) result.assign(bytes, bytes + size);
  EXPECT_NE(bytes, nullptr);
  EXPECT_TRUE(context.recorded.empty());
  out.destroy();
  reclaim();
  return result;
}

// Waits until the graphics queue has run everything submitted or queued, and
// retires it.
inline void waitForEverything() {
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  std::uint64_t last = 0;
  {
    std::lock_guard lock(queueMutex);
    last = queue.counter + (queuedSubmitBatches().empty() ? 0 : 1);
  }
  if (last) {
    EXPECT_TRUE(waitForQueueValue(queue, last));
  }
  reclaim();
}

}  // namespace qh::test
