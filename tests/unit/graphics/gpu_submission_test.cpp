// Queue planning, reclamation and buffer barriers over two queue families,
// with volk's entry points swapped for recording fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"
#include "tests/unit/graphics/two_families.h"

namespace qh {
namespace {

using test::FakeVulkan;
using test::SemaphoreValue;

VkBuffer fakeBuffer(std::uintptr_t n) { return reinterpret_cast<VkBuffer>(0x9000 + n); }

class TwoFamilies : public test::TwoFamilies {
 protected:
  // Submits a context that recorded on the given queues, in order.
  SubmissionResult submitOn(std::initializer_list<GpuQueue*> queues) {
    RecordingContext context;
    for (GpuQueue* queue : queues) context.acquireCommandBuffer(*queue);
    return queueSubmission(context);
  }
};

TEST_F(TwoFamilies, EmptyContextQueuesNothing) {
  RecordingContext context;
  SubmissionResult result = queueSubmission(context);
  EXPECT_EQ(result.queue, nullptr);
  flush();
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(TwoFamilies, TransferThenGraphicsWaitsOnTransfer) {
  RecordingContext context;
  context.acquireCommandBuffer(*transfer);
  VkCommandBuffer transferBuffer = context.current;
  context.acquireCommandBuffer(*graphics);
  VkCommandBuffer graphicsBuffer = context.current;
  SubmissionResult result = queueSubmission(context);
  EXPECT_EQ(result.queue, graphics);
  EXPECT_EQ(result.value, 1u);
  EXPECT_EQ(transfer->counter, 1u);  // raised at once for the first batch
  EXPECT_EQ(graphics->counter, 0u);  // the flush raises it
  EXPECT_TRUE(context.recorded.empty());
  EXPECT_TRUE(context.keepAlive.empty());
  EXPECT_EQ(context.current, VK_NULL_HANDLE);

  flush();
  ASSERT_EQ(fake.submits.size(), 2u);
  EXPECT_EQ(fake.submits[0].queue, transfer->queue);
  ASSERT_EQ(fake.submits[0].infos.size(), 1u);
  EXPECT_EQ(fake.submits[0].infos[0].commandBuffer, transferBuffer);
  EXPECT_TRUE(fake.submits[0].infos[0].waits.empty());
  EXPECT_EQ(fake.submits[0].infos[0].signals,
            (std::vector<SemaphoreValue>{{transfer->timeline, 1}}));
  EXPECT_EQ(fake.submits[1].queue, graphics->queue);
  EXPECT_EQ(fake.submits[1].infos[0].commandBuffer, graphicsBuffer);
  EXPECT_EQ(fake.submits[1].infos[0].waits, (std::vector<SemaphoreValue>{{transfer->timeline, 1}}));
  EXPECT_EQ(fake.submits[1].infos[0].signals,
            (std::vector<SemaphoreValue>{{graphics->timeline, 1}}));
  EXPECT_EQ(graphics->counter, 1u);
}

// A frame's semaphores are waited for and signalled at the stage the caller
// names while the frame is on one queue; across queues at all commands,
// which the other family surely has and the timeline waits pass on whole.
TEST_F(TwoFamilies, FrameSemaphoresTakeTheirStagesOnOneQueueOnly) {
  const VkSemaphore acquired = test::FakeVulkan::semaphore(7);
  const VkSemaphore done = test::FakeVulkan::semaphore(8);
  constexpr VkPipelineStageFlags2 output = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  constexpr VkPipelineStageFlags2 all = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  struct Case {
    std::vector<GpuQueue*> order;
    VkPipelineStageFlags2 stage;
  };
  for (const Case& c : {Case{{graphics}, output}, Case{{transfer, graphics}, all}}) {
    RecordingContext context;
    for (GpuQueue* queue : c.order) context.acquireCommandBuffer(*queue);
    queueSubmission(context, {acquired, output}, {done, output});
    std::lock_guard lock(queueMutex);
    const std::vector<SubmitBatch>& batches = queuedSubmitBatches();
    ASSERT_EQ(batches.size(), c.order.size());
    ASSERT_EQ(batches.front().waitCount, 1u);
    EXPECT_EQ(batches.front().waits[0].semaphore, acquired);
    EXPECT_EQ(batches.front().waits[0].stageMask, c.stage);
    ASSERT_EQ(batches.back().signalCount, 1u);
    EXPECT_EQ(batches.back().signals[0].semaphore, done);
    EXPECT_EQ(batches.back().signals[0].stageMask, c.stage);
    queuedSubmitBatches().clear();
    retireEveryInFlightEntry();
  }
}

TEST_F(TwoFamilies, ContextsOnOneQueueShareAValueAndRetireTogether) {
  SubmissionResult first = submitOn({graphics});
  SubmissionResult second = submitOn({graphics});
  EXPECT_EQ(first.value, 1u);
  EXPECT_EQ(second.value, 1u);
  flush();
  ASSERT_EQ(fake.submits.size(), 1u);
  ASSERT_EQ(fake.submits[0].infos.size(), 2u);
  EXPECT_TRUE(fake.submits[0].infos[0].signals.empty());
  EXPECT_EQ(fake.submits[0].infos[1].signals,
            (std::vector<SemaphoreValue>{{graphics->timeline, 1}}));
  EXPECT_EQ(graphics->inFlight.size(), 2u);

  fake.timelineValues[graphics->timeline] = 1;
  flush();
  EXPECT_EQ(graphics->completed, 1u);
  EXPECT_TRUE(graphics->inFlight.empty());
  EXPECT_EQ(fake.resetPools.size(), 2u);
  EXPECT_EQ(graphics->freePools.size(), 2u);
  EXPECT_EQ(graphics->freePools[0]->nextIndex, 0u);
}

TEST_F(TwoFamilies, ReturningToAQueueReusesItsPoolRecord) {
  RecordingContext context;
  context.acquireCommandBuffer(*transfer);
  context.acquireCommandBuffer(*graphics);
  context.acquireCommandBuffer(*transfer);
  ASSERT_EQ(context.recorded.size(), 3u);
  EXPECT_EQ(context.keepAlive.pools.size(), 2u);
  EXPECT_EQ(context.recorded[0].pool, context.recorded[2].pool);
  EXPECT_NE(context.recorded[0].buffer, context.recorded[2].buffer);
  EXPECT_EQ(context.recorded[0].pool->buffers.size(), 2u);
  context.acquireCommandBuffer(*transfer);  // same queue as the last entry: nothing new
  EXPECT_EQ(context.recorded.size(), 3u);

  SubmissionResult result = queueSubmission(context);
  EXPECT_EQ(result.queue, transfer);
  EXPECT_EQ(result.value, 2u);
  flush();
  // Transfer, graphics, transfer: three runs; the graphics batch already
  // signals its timeline and gets no second signal.
  ASSERT_EQ(fake.submits.size(), 3u);
  EXPECT_EQ(fake.submits[1].infos[0].signals,
            (std::vector<SemaphoreValue>{{graphics->timeline, 1}}));
  EXPECT_EQ(fake.submits[2].infos[0].waits, (std::vector<SemaphoreValue>{{graphics->timeline, 1}}));
  EXPECT_EQ(fake.submits[2].infos[0].signals,
            (std::vector<SemaphoreValue>{{transfer->timeline, 2}}));
}

TEST_F(TwoFamilies, BatchesGoOutInRunsOfOneQueue) {
  struct RunCase {
    std::vector<GpuQueue*> order;
    std::size_t submits;
  };
  for (const RunCase& c :
       {RunCase{{graphics, transfer, graphics}, 3}, RunCase{{graphics, graphics, transfer}, 2}}) {
    fake.submits.clear();
    for (GpuQueue* queue : c.order) submitOn({queue});
    flush();
    EXPECT_EQ(fake.submits.size(), c.submits);
  }
}

TEST_F(TwoFamilies, FailedRecordingSetup) {
  // A failed end drops the work; the keep-alive lists stay for the next submission.
  fake.endResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  RecordingContext context;
  context.acquireCommandBuffer(*graphics);
  EXPECT_EQ(queueSubmission(context).queue, nullptr);
  EXPECT_EQ(context.keepAlive.pools.size(), 1u);
  EXPECT_TRUE(queuedSubmitBatches().empty());
  fake.endResult = VK_SUCCESS;
  context.acquireCommandBuffer(*graphics);
  EXPECT_EQ(queueSubmission(context).queue, graphics);
  EXPECT_EQ(graphics->inFlight.front().lists.pools.size(), 2u);

  // No pool, or no command buffer: nothing current, nothing recorded.
  fake.createPoolResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  RecordingContext noPool;
  noPool.acquireCommandBuffer(*transfer);
  EXPECT_EQ(noPool.current, VK_NULL_HANDLE);
  EXPECT_TRUE(noPool.recorded.empty());
  EXPECT_TRUE(noPool.keepAlive.pools.empty());
  fake.createPoolResult = VK_SUCCESS;
  fake.allocateResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  noPool.acquireCommandBuffer(*transfer);
  EXPECT_EQ(noPool.current, VK_NULL_HANDLE);
  EXPECT_TRUE(noPool.recorded.empty());
  EXPECT_EQ(noPool.keepAlive.pools.size(), 1u);  // goes back with the next submission
  fake.allocateResult = VK_SUCCESS;
  // A buffer that cannot be begun is not made current either.
  fake.beginResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  noPool.acquireCommandBuffer(*transfer);
  EXPECT_EQ(noPool.current, VK_NULL_HANDLE);
  EXPECT_TRUE(noPool.recorded.empty());
  fake.beginResult = VK_SUCCESS;
  noPool.acquireCommandBuffer(*transfer);
  EXPECT_EQ(queueSubmission(noPool).queue, transfer);
}

TEST_F(TwoFamilies, PoolThatCannotBeResetIsDestroyedNotReused) {
  fake.timelineValues[graphics->timeline] = 1;
  fake.resetPoolResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  submitOn({graphics});
  flush();
  EXPECT_EQ(fake.count("ResetCommandPool"), 1);
  EXPECT_EQ(fake.count("DestroyCommandPool"), 1);
  EXPECT_TRUE(graphics->freePools.empty());
  fake.resetPoolResult = VK_SUCCESS;
  fake.timelineValues[graphics->timeline] = 2;
  submitOn({graphics});
  flush();
  EXPECT_EQ(graphics->freePools.size(), 1u);
  EXPECT_EQ(fake.count("CreateCommandPool"), 2);
}

TEST_F(TwoFamilies, CounterReadFailures) {
  submitOn({graphics});
  flush();
  fake.timelineValues[graphics->timeline] = 1;
  fake.counterResult = VK_ERROR_UNKNOWN;
  flush();
  EXPECT_EQ(graphics->completed, 0u);
  EXPECT_EQ(graphics->inFlight.size(), 1u);
  EXPECT_FALSE(gpuDeviceLost());
  fake.counterResult = VK_ERROR_DEVICE_LOST;
  test::CapturedOutput output;
  flush();
  EXPECT_TRUE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
}

TEST_F(TwoFamilies, LostDeviceSubmitsAndWaitsForNothingMore) {
  fake.submitResult = VK_ERROR_DEVICE_LOST;
  SubmissionResult result = submitOn({graphics});
  test::CapturedOutput output;
  flush();
  EXPECT_TRUE(gpuDeviceLost());
  fake.submitResult = VK_SUCCESS;
  submitOn({transfer});
  flush();
  EXPECT_FALSE(waitForQueueValue(*graphics, result.value));
  EXPECT_EQ(fake.count("QueueSubmit2"), 1);
  EXPECT_EQ(fake.count("WaitSemaphores"), 0);
  EXPECT_EQ(fake.count("GetSemaphoreCounterValue"), 0);
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
}

TEST_F(TwoFamilies, WaitingForAResult) {
  // A queued batch is sent first, then waited for.
  SubmissionResult result = submitOn({graphics});
  EXPECT_TRUE(waitForQueueValue(*graphics, result.value));
  EXPECT_EQ(fake.count("QueueSubmit2"), 1);
  EXPECT_EQ(fake.count("WaitSemaphores"), 1);
  // Already completed: no wait at all.
  flush();
  fake.calls.clear();
  EXPECT_TRUE(waitForQueueValue(*graphics, result.value));
  EXPECT_EQ(fake.count("WaitSemaphores"), 0);

  // A value nothing signals gives up after the limit, in slices.
  fake.waitResult = VK_TIMEOUT;
  setGpuWaitLimit(60'000'000);
  test::CapturedOutput output;
  EXPECT_FALSE(waitForQueueValue(*graphics, 99));
  EXPECT_EQ(fake.count("WaitSemaphores"), 3);
  EXPECT_TRUE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
}

TEST_F(TwoFamilies, TheFrameSlotWaitOutlastsTheLimitUntilTheDeviceStopsAnswering) {
  SubmissionResult result = submitOn({graphics});
  setGpuWaitLimit(60'000'000);
  test::CapturedOutput output;
  std::atomic<std::uint8_t> running{1};
  // A slow frame: ten slices, more than three times the limit, then done.
  fake.waitTimeouts = 10;
  EXPECT_TRUE(waitForFrameSlot(*graphics, result.value, running));
  EXPECT_EQ(fake.count("WaitSemaphores"), 11);
  // The flush's read, then one for each slice past the limit.
  EXPECT_EQ(fake.count("GetSemaphoreCounterValue"), 1 + 8);
  EXPECT_FALSE(gpuDeviceLost());
  // A device that answers but never gets there: a stopping game leaves at the
  // first slice past the limit, which is no loss.
  fake.waitTimeouts = 1000;
  fake.calls.clear();
  running.store(0);
  SubmissionResult stopping = submitOn({graphics});
  EXPECT_FALSE(waitForFrameSlot(*graphics, stopping.value, running));
  EXPECT_EQ(fake.count("WaitSemaphores"), 3);
  EXPECT_FALSE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "");
  // A device that no longer answers ends the wait as a loss.
  running.store(1);
  fake.counterResult = VK_ERROR_DEVICE_LOST;
  SubmissionResult last = submitOn({graphics});
  EXPECT_FALSE(waitForFrameSlot(*graphics, last.value, running));
  EXPECT_TRUE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
}

TEST_F(TwoFamilies, UploadThreadsSubmitWhileTheGameThreadFlushes) {
  constexpr int kThreads = 4;
  constexpr int kUploads = 200;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> loaders;
  for (int t = 0; t < kThreads; ++t) {
    loaders.emplace_back([&] {
      for (int i = 0; i < kUploads; ++i) {
        // An upload: copy on transfer, hand over to graphics.
        RecordingContext context;
        context.acquireCommandBuffer(*transfer);
        context.acquireCommandBuffer(*graphics);
        EXPECT_EQ(queueSubmission(context).queue, graphics);
      }
      running.fetch_sub(1);
    });
  }
  auto flushAll = [&] {
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
    // The fake GPU finishes everything sent so far.
    fake.timelineValues[graphics->timeline] = graphics->counter;
    fake.timelineValues[transfer->timeline] = transfer->counter;
  };
  while (running.load() > 0) flushAll();
  for (std::thread& loader : loaders) loader.join();
  flushAll();
  flushAll();
  EXPECT_TRUE(graphics->inFlight.empty());
  EXPECT_EQ(transfer->counter, static_cast<std::uint64_t>(kThreads * kUploads));
  // Every pool made came back, reset.
  EXPECT_EQ(fake.count("CreateCommandPool"),
            static_cast<int>(graphics->freePools.size() + transfer->freePools.size()));
}

TEST_F(TwoFamilies, StagingListsGoBackToTheirPoolsStamped) {
  StagingPool pool;
  pool.frameCounter = 2400;
  RecordingContext context;
  context.acquireCommandBuffer(*graphics);
  StagingBlockList list{&pool, {}};
  list.blocks.resize(3);
  list.blocks[0].size = 1024;  // the size hint: never filed
  list.blocks[1].size = 2048;
  list.blocks[2].size = 4096;
  context.keepAlive.stagingLists.push_back(std::move(list));
  queueSubmission(context);
  flush();
  EXPECT_TRUE(pool.freeBlocks.buckets.empty());
  fake.timelineValues[graphics->timeline] = 1;
  flush();
  EXPECT_EQ(pool.frameCounter, 2401u);
  EXPECT_FALSE(pool.freeBlocks.buckets.contains(1024));
  ASSERT_EQ(pool.freeBlocks.buckets[2048].size(), 1u);
  EXPECT_EQ(pool.freeBlocks.buckets[2048][0].lastUse, 2401u);
  EXPECT_EQ(pool.freeBlocks.buckets[4096].size(), 1u);
}

TEST(StagingPool, SweepsBlocksUnusedForAPeriod) {
  for (std::uint64_t start : {2400ull, 22400ull}) {
    SCOPED_TRACE(start);
    StagingPool pool;
    pool.frameCounter = start;
    std::vector<GpuBuffer> blocks(2);
    blocks[1].size = 2048;
    pool.retire(blocks);  // returned in frame k = start + 1
    const std::uint64_t k = start + 1;
    // The first sweep above k + 2400 destroys it; earlier sweeps keep it.
    const std::uint64_t firstSweep = (k + 2400) / 2400 * 2400 + 2400;
    std::vector<GpuBuffer> hintOnly(1);
    while (pool.frameCounter + 1 < firstSweep) {
      pool.retire(hintOnly);
      hintOnly.resize(1);
    }
    EXPECT_EQ(pool.freeBlocks.buckets[2048].size(), 1u);
    pool.retire(hintOnly);
    EXPECT_EQ(pool.frameCounter, firstSweep);
    EXPECT_TRUE(pool.freeBlocks.buckets[2048].empty());
  }
}

// Bursts of more uploads than a sweep period, each upload giving its block
// back on its own: the blocks all stay for the next burst, and go only once
// no upload took them for a period of reclamation passes.
TEST_F(TwoFamilies, UploadBlocksAgeByReclamationPassesNotByUploads) {
  configureStagingPools(graphics);
  constexpr int kBurst = 1000;
  auto burst = [&] {
    std::vector<GpuBuffer> taken(kBurst);
    for (GpuBuffer& block : taken) {
      std::lock_guard lock(imageStagingPool.mutex);
      auto& bucket = imageStagingPool.freeBlocks.buckets[65536];
      if (bucket.empty()) {
        block.size = 65536;
      } else {
        block = bucket.back().block;
        bucket.pop_back();
      }
    }
    SubmissionResult last;
    for (const GpuBuffer& block : taken) {
      RecordingContext context;
      context.acquireCommandBuffer(*transfer);
      handOverStagingBlock(imageStagingPool, block, context);
      last = queueSubmission(context);
    }
    flush();
    fake.timelineValues[transfer->timeline] = last.value;
    flush();
  };
  auto freeBlocks = [] {
    std::lock_guard lock(imageStagingPool.mutex);
    return imageStagingPool.freeBlocks.buckets[65536].size();
  };
  burst();
  burst();
  EXPECT_EQ(freeBlocks(), static_cast<std::size_t>(kBurst));
  const std::uint64_t lastUse = imageStagingPool.frameCounter;
  const std::uint64_t firstSweep = (lastUse + 600) / 600 * 600 + 600;
  for (std::uint64_t pass = lastUse + 1; pass < firstSweep; ++pass) flush();
  EXPECT_EQ(freeBlocks(), static_cast<std::size_t>(kBurst));
  flush();
  EXPECT_EQ(freeBlocks(), 0u);
  imageStagingPool.countsPasses = 0;
}

TEST_F(TwoFamilies, BufferBarriersMoveOwnershipBetweenFamilies) {
  RecordingContext context;
  GpuBuffer buffer;
  buffer.deviceBuffer = fakeBuffer(1);
  const BarrierTarget onGraphics{VK_ACCESS_2_SHADER_READ_BIT,
                                 VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, graphics};
  const BarrierTarget onTransfer{VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                                 transfer};
  buffer.barrier(onGraphics, context);  // the first use takes the target's queue
  ASSERT_EQ(fake.barriers.size(), 1u);
  EXPECT_EQ(fake.barriers[0].srcFamily, 0u);
  EXPECT_EQ(fake.barriers[0].dstFamily, 0u);
  EXPECT_EQ(fake.barriers[0].srcStage, VK_PIPELINE_STAGE_2_HOST_BIT);  // new memory is the host's
  EXPECT_EQ(buffer.owner, graphics);

  buffer.barrier(onTransfer, context);
  ASSERT_EQ(fake.barriers.size(), 4u);
  ASSERT_EQ(context.recorded.size(), 2u);
  const VkCommandBuffer graphicsBuffer = context.recorded[0].buffer;
  const VkCommandBuffer transferBuffer = context.recorded[1].buffer;
  // The release names only the graphics side and the acquire only the
  // transfer side; the third copy on the transfer queue starts where the
  // acquire ended. A barrier may name only stages of the family it is
  // recorded on, and the transfer family has no fragment stage.
  constexpr VkPipelineStageFlags2 fragment = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  constexpr VkPipelineStageFlags2 copy = VK_PIPELINE_STAGE_2_COPY_BIT;
  constexpr VkAccessFlags2 shaderRead = VK_ACCESS_2_SHADER_READ_BIT;
  constexpr VkAccessFlags2 transferRead = VK_ACCESS_2_TRANSFER_READ_BIT;
  struct Expected {
    VkCommandBuffer commandBuffer;
    std::uint32_t src, dst;
    VkPipelineStageFlags2 srcStage;
    VkAccessFlags2 srcAccess;
    VkPipelineStageFlags2 dstStage;
    VkAccessFlags2 dstAccess;
  };
  const Expected expected[3] = {{graphicsBuffer, 0, 1, fragment, shaderRead, 0, 0},
                                {transferBuffer, 0, 1, 0, 0, copy, transferRead},
                                {transferBuffer, 1, 1, copy, 0, copy, transferRead}};
  for (int i = 0; i < 3; ++i) {
    const test::FakeBarrier& barrier = fake.barriers[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(barrier.commandBuffer, expected[i].commandBuffer) << i;
    EXPECT_EQ(barrier.srcFamily, expected[i].src) << i;
    EXPECT_EQ(barrier.dstFamily, expected[i].dst) << i;
    EXPECT_EQ(barrier.srcStage, expected[i].srcStage) << i;
    EXPECT_EQ(barrier.srcAccess, expected[i].srcAccess) << i;
    EXPECT_EQ(barrier.dstStage, expected[i].dstStage) << i;
    EXPECT_EQ(barrier.dstAccess, expected[i].dstAccess) << i;
    EXPECT_EQ(unsupportedStages(barrier, context), 0u) << i;
  }
  EXPECT_EQ(buffer.owner, transfer);
  EXPECT_EQ(buffer.access, VK_ACCESS_2_TRANSFER_READ_BIT);
  queueSubmission(context);
}

TEST_F(TwoFamilies, StagedFlushCopiesOnTransferAndHandsTheBufferToGraphics) {
  RecordingContext context;
  GpuBuffer buffer;
  buffer.deviceBuffer = fakeBuffer(1);
  buffer.stagingBuffer = fakeBuffer(2);
  buffer.size = 64;
  buffer.cpuWrites = 1;
  buffer.coherent = 1;
  buffer.needsStaging = 1;
  const BarrierTarget vertexInput{VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT, graphics};
  EXPECT_EQ(buffer.flush(vertexInput, context), 0);
  ASSERT_EQ(fake.copies.size(), 1u);
  EXPECT_EQ(fake.copies[0].source, fakeBuffer(2));
  EXPECT_EQ(fake.copies[0].destinationBuffer, fakeBuffer(1));
  ASSERT_EQ(context.recorded.size(), 2u);
  EXPECT_EQ(context.recorded[0].queue, transfer);
  EXPECT_EQ(fake.copies[0].commandBuffer, context.recorded[0].buffer);
  // One barrier before the copy, then release, acquire and the third copy,
  // each naming only stages of the family it is recorded on.
  EXPECT_EQ(fake.barriers.size(), 4u);
  for (const test::FakeBarrier& barrier : fake.barriers)
    EXPECT_EQ(unsupportedStages(barrier, context), 0u);
  EXPECT_EQ(buffer.owner, graphics);
  // A one-shot buffer gives its staging buffer to the context.
  EXPECT_EQ(buffer.stagingBuffer, VK_NULL_HANDLE);
  ASSERT_EQ(context.keepAlive.buffers.size(), 1u);
  EXPECT_EQ(context.keepAlive.buffers[0].buffer, fakeBuffer(2));
  context.keepAlive.buffers.clear();  // fake handles: nothing to destroy
  queueSubmission(context);
}

}  // namespace
}  // namespace qh
