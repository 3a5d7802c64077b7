// Recording, submission, waits and reclamation on the real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/frame_loop.h"
#include "graphics/drawing/shared_meshes.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::RendererSession;

constexpr VmaAllocationCreateFlags kHostWritable =
    VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;

GpuBuffer hostBuffer(std::uint64_t size) {
  GpuBuffer buffer;
  EXPECT_TRUE(buffer.create(size,
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            kHostWritable, 0.5f));
  return buffer;
}

void recordCopy(RecordingContext& context, GpuQueue& queue, const GpuBuffer& from,
                const GpuBuffer& to, std::uint64_t size) {
  context.acquireCommandBuffer(queue);
  ASSERT_NE(context.current, VK_NULL_HANDLE);
  VkBufferCopy region{0, 0, size};
  vkCmdCopyBuffer(context.current, from.deviceBuffer, to.deviceBuffer, 1, &region);
}

// Fills the buffer after its last write: frames in flight write it in turn.
// (Vulkan counts a fill as a clear, this machine's validation layer as a
// copy; the transfer stages hold both.)
void fillInTurn(RecordingContext& context, GpuQueue& queue, GpuBuffer& buffer,
                std::uint32_t value) {
  buffer.barrier({VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, &queue},
                 context);
  ASSERT_NE(context.current, VK_NULL_HANDLE);
  vkCmdFillBuffer(context.current, buffer.deviceBuffer, 0, 64, value);
}

bool holdsPool(GpuQueue& queue, CommandPoolRecord* record) {
  std::lock_guard lock(queue.poolMutex);
  return std::find(queue.freePools.begin(), queue.freePools.end(), record) != queue.freePools.end();
}

TEST(QueueReclaim, RecordedCopyCompletesAndItsPoolComesBack) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  GpuBuffer from = hostBuffer(256);
  GpuBuffer to = hostBuffer(256);
  for (int i = 0; i < 256; ++i) from.mapped[i] = static_cast<std::uint8_t>(i * 7);

  RecordingContext context;
  recordCopy(context, queue, from, to, 256);
  CommandPoolRecord* pool = context.recorded[0].pool;
  SubmissionResult result = queueSubmission(context);
  ASSERT_EQ(result.queue, &queue);
  EXPECT_EQ(result.value, 1u);
  EXPECT_FALSE(holdsPool(queue, pool));
  ASSERT_TRUE(waitForQueueValue(queue, result.value));
  test::reclaim();
  EXPECT_EQ(queue.completed, result.value);
  EXPECT_TRUE(queue.inFlight.empty());
  EXPECT_TRUE(holdsPool(queue, pool));
  EXPECT_EQ(std::memcmp(from.mapped, to.mapped, 256), 0);
  from.destroy();
  to.destroy();
}

// Counts the pools and command buffers the driver is asked for.
int poolsCreated = 0;
int buffersAllocated = 0;
PFN_vkCreateCommandPool realCreatePool = nullptr;
PFN_vkAllocateCommandBuffers realAllocate = nullptr;

TEST(QueueReclaim, SteadyFramesReuseTheirPoolsAndCommandBuffers) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  test::ScopedVolkPointer<PFN_vkCreateCommandPool> countPools(
      vkCreateCommandPool, [](VkDevice d, const VkCommandPoolCreateInfo* i,
                              const VkAllocationCallbacks* a, VkCommandPool* p) {
        ++poolsCreated;
        return realCreatePool(d, i, a, p);
      });
  realCreatePool = countPools.original();
  test::ScopedVolkPointer<PFN_vkAllocateCommandBuffers> countBuffers(
      vkAllocateCommandBuffers,
      [](VkDevice d, const VkCommandBufferAllocateInfo* i, VkCommandBuffer* b) {
        ++buffersAllocated;
        return realAllocate(d, i, b);
      });
  realAllocate = countBuffers.original();

  GpuQueue& queue = *rendererDevice.graphicsQueue;
  GpuBuffer target = hostBuffer(64);
  RecordingContext slots[2];
  SubmissionResult submitted[2];
  auto frame = [&](int n) {
    const int slot = n % 2;
    // Two frames in flight: wait only for the frame that used this slot.
    if (submitted[slot].queue) {
      ASSERT_TRUE(waitForQueueValue(*submitted[slot].queue, submitted[slot].value));
    }
    fillInTurn(slots[slot], queue, target, static_cast<std::uint32_t>(n));
    submitted[slot] = queueSubmission(slots[slot]);
    test::reclaim();
  };
  // With two frames in flight at most three pools are out at once: the one
  // being recorded, the previous frame's, and the finished one not yet
  // retired. Warm up with all three out, whatever the GPU's pace.
  {
    RecordingContext three[3];
    for (RecordingContext& context : three) fillInTurn(context, queue, target, 0);
    for (RecordingContext& context : three) ASSERT_TRUE(test::submitAndWait(context));
    test::reclaim();
  }
  for (int n = 0; n < 10; ++n) frame(n);
  const int poolsAfterWarmUp = poolsCreated;
  const int buffersAfterWarmUp = buffersAllocated;
  for (int n = 10; n < 1010; ++n) frame(n);
  EXPECT_EQ(poolsCreated, poolsAfterWarmUp);
  EXPECT_EQ(buffersAllocated, buffersAfterWarmUp);
  EXPECT_LE(queue.inFlight.size(), 2u);
  EXPECT_LE(queue.freePools.size(), 3u);
  ASSERT_TRUE(waitForQueueValue(queue, queue.counter));
  test::reclaim();
  target.destroy();
}

TEST(QueueReclaim, LostDeviceStopsTheGameAndEveryWait) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  gameRunningFlag().store(1);
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  GpuBuffer target = hostBuffer(64);
  {
    test::ScopedVolkPointer<PFN_vkQueueSubmit2> lost(
        vkQueueSubmit2,
        [](VkQueue, std::uint32_t, const VkSubmitInfo2*, VkFence) { return VK_ERROR_DEVICE_LOST; });
    test::CapturedOutput output;
    RecordingContext context;
    context.acquireCommandBuffer(queue);
    vkCmdFillBuffer(context.current, target.deviceBuffer, 0, 64, 1);
    SubmissionResult result = queueSubmission(context);
    test::reclaim();
    EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
    EXPECT_EQ(gameRunningFlag().load(), 0);
    EXPECT_TRUE(gpuDeviceLost());
    EXPECT_FALSE(waitForQueueValue(queue, result.value));
    // Later work is neither sent nor waited for, and reported no more.
    context.acquireCommandBuffer(queue);
    result = queueSubmission(context);
    test::reclaim();
    EXPECT_FALSE(waitForQueueValue(queue, result.value));
    EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
  }
  gameRunningFlag().store(1);
  // Nothing reached the GPU, so the buffer can go; the teardown retires the
  // entries without waiting and destroys every object.
  target.destroy();
}

TEST(QueueReclaim, WaitForAValueNothingSignalsGivesUp) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  setGpuWaitLimit(100'000'000);
  test::CapturedOutput output;
  GpuQueue& queue = *rendererDevice.graphicsQueue;
  EXPECT_FALSE(waitForQueueValue(queue, queue.counter + 5));
  EXPECT_TRUE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
  gameRunningFlag().store(1);
}

TEST(QueueReclaim, ShutdownSendsTheScreensPendingWorkFirst) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // Recorded into the screen's context and never submitted: shutdown must
  // send it before it drains, or the pool outlives the device.
  RecordingContext& screen = screenRecordingContext();
  sharedMeshBuffer.barrier(
      {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
       rendererDevice.graphicsQueue},
      screen);
  EXPECT_EQ(screen.recorded.size(), 1u);
}

TEST(QueueReclaim, TwoQueuesOfOneFamilyWaitOnEachOther) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // A second queue record on family 0 (queue 0 shared, own timeline and
  // pools) runs cross-queue batching for real.
  auto second = std::make_unique<GpuQueue>();
  second->family = rendererDevice.graphicsQueue->family;
  second->queue = rendererDevice.graphicsQueue->queue;
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  ASSERT_EQ(vkCreateSemaphore(rendererDevice.device, &info, nullptr, &second->timeline),
            VK_SUCCESS);
  GpuQueue& other = *second;
  rendererDevice.queues.push_back(std::move(second));
  GpuQueue& graphics = *rendererDevice.graphicsQueue;

  GpuBuffer a = hostBuffer(128), b = hostBuffer(128), c = hostBuffer(128);
  for (int i = 0; i < 128; ++i) a.mapped[i] = static_cast<std::uint8_t>(255 - i);
  RecordingContext context;
  recordCopy(context, other, a, b, 128);
  // The second copy reads what the first wrote, ordered by the timeline wait.
  recordCopy(context, graphics, b, c, 128);
  SubmissionResult result = queueSubmission(context);
  EXPECT_EQ(result.queue, &graphics);
  EXPECT_EQ(other.counter, 1u);
  ASSERT_TRUE(waitForQueueValue(graphics, result.value));
  test::reclaim();
  EXPECT_EQ(std::memcmp(a.mapped, c.mapped, 128), 0);
  EXPECT_TRUE(graphics.inFlight.empty());
  EXPECT_EQ(other.freePools.size(), 1u);
  a.destroy();
  b.destroy();
  c.destroy();
}

}  // namespace
}  // namespace qh
