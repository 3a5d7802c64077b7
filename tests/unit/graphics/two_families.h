/*
 * Gives tests a RendererDevice whose device, queues and timeline semaphores are handles from
 * FakeVulkan, so submission, reclaim and barrier code can run without a GPU. SetUp clears state
 * that outlives a test, such as the device-lost flag, then builds the queues and points the
 * device's four roles at them. Tests record and submit through the two queue pointers and call
 * flush to push work on. TearDown drops the shared submit batches and in-flight entries before it
 * destroys the command pools and the queues.
 */
#pragma once

// A renderer device made of fakes with two queue families: graphics (family
// 0, also present and compute) and transfer (family 1, transfer only).

#include <gtest/gtest.h>

#include <memory>

#include "core/log.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/program_readers.h"
#include "graphics/vulkan/renderer_device.h"
#include "tests/support/vulkan_fakes.h"

namespace qh::test {

class TwoFamilies : public testing::Test {
 protected:
  void SetUp() override {
    rotateLogRepeats();
    rotateLogRepeats();
    clearGpuDeviceLost();
    rendererDevice = RendererDevice{};
    rendererDevice.device = FakeVulkan::device();
    // Pushed in family order, so a queue's index in `queues` equals its family number; the two
    // lookups below rely on it.
    for (std::uint32_t family : {0u, 1u}) {
      auto queue = std::make_unique<GpuQueue>();
      queue->family = family;
      queue->queue = FakeVulkan::queue(static_cast<int>(family));
      queue->timeline = FakeVulkan::semaphore(static_cast<int>(family));
      queue->capabilities =
          family == 0 ? VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT
                      : VK_QUEUE_TRANSFER_BIT;
      rendererDevice.queues.push_back(std::move(queue));
    }
    // Borrowed pointers: the unique_ptrs in rendererDevice.queues own the queues, so these dangle
    // once TearDown assigns a fresh RendererDevice.
    graphics = rendererDevice.queues[0].get();
    transfer = rendererDevice.queues[1].get();
    rendererDevice.graphicsQueue = rendererDevice.presentQueue = rendererDevice.computeQueue =
        graphics;
    rendererDevice.transferQueue = transfer;
  }

  void TearDown() override {
    {
      // Batches and in-flight entries live outside the fixture, and flush touches them under this
      // same mutex. They go first, while the pools and queues still exist.
      std::lock_guard lock(queueMutex);
      queuedSubmitBatches().clear();
      retireEveryInFlightEntry();
    }
    for (const auto& queue : rendererDevice.queues) {
      for (CommandPoolRecord* record : queue->freePools) {
        destroyCommandPoolRecord(rendererDevice.device, record);
      }
    }
    rendererDevice = RendererDevice{};
    clearGpuDeviceLost();
    setGpuWaitLimit(10'000'000'000ull);
  }

  // The stages of `barrier` that the family of the queue it was recorded
  // on (in `context`) does not support: none, for a valid barrier.
  static VkPipelineStageFlags2 unsupportedStages(const FakeBarrier& barrier,
                                                 const RecordingContext& context) {
    // The command buffer leads back to its queue, whose capabilities give the allowed stages;
    // masking those out leaves the offending bits.
    for (const RecordedBuffer& recorded : context.recorded)
      if (recorded.buffer == barrier.commandBuffer)
        return (barrier.srcStage | barrier.dstStage) &
               ~stagesSupportedBy(recorded.queue->capabilities);
    ADD_FAILURE() << "a barrier on a command buffer the context did not record";
    return 0;
  }

  void flush() {
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
  }

  FakeVulkan fake;
  GpuQueue* graphics = nullptr;
  GpuQueue* transfer = nullptr;
};

}  // namespace qh::test
