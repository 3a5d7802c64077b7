/*
 * Submits the queued batches and hands resources back once the GPU is done with them. Each queue
 * has a timeline semaphore whose value rises as work finishes; flushAndReclaim makes sure the
 * queue's last batch signals it, submits, then reads the value and retires the in-flight entries
 * it has reached. A lost device stops both halves and leaves the entries to
 * retireEveryInFlightEntry. The batch list and submitInfos are shared state, which is why
 * queueMutex must be held.
 */
#include "graphics/vulkan/frame_reclaim.h"

#include "graphics/programs/descriptor_layouts.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace qh {
namespace {

std::vector<VkSubmitInfo2> submitInfos;  // under queueMutex; reused by every flush

bool signalsTimeline(const SubmitBatch& batch, const GpuQueue& queue) {
  for (std::uint32_t i = 0; i < batch.signalCount; ++i) {
    if (batch.signals[i].semaphore == queue.timeline) return true;
  }
  return false;
}

// Walks backwards to find each queue's last batch and gives it the next counter value if it has no
// timeline signal yet. The batch needs a free slot in `signals` for this.
void addFinalTimelineSignals(std::vector<SubmitBatch>& batches) {
  for (const auto& queue : rendererDevice.queues) {
    for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
      if (it->queue != queue.get()) continue;
      if (!signalsTimeline(*it, *queue)) {
        VkSemaphoreSubmitInfo& signal = it->signals[it->signalCount++];
        signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        signal.semaphore = queue->timeline;
        signal.value = ++queue->counter;
        signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      }
      break;
    }
  }
}

// Neighbouring batches for one queue share a vkQueueSubmit2 call, and a change of queue starts a
// new one: queues A A B A make three calls, in the queued order.
void submitRuns(std::vector<SubmitBatch>& batches) {
  std::size_t start = 0;
  while (start < batches.size()) {
    GpuQueue* queue = batches[start].queue;
    submitInfos.clear();
    std::size_t end = start;
    for (; end < batches.size() && batches[end].queue == queue; ++end) {
      SubmitBatch& batch = batches[end];
      // The info points into the batch, so the batch list must not change until the submit
      // returns.
      VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      info.waitSemaphoreInfoCount = batch.waitCount;
      info.pWaitSemaphoreInfos = batch.waits;
      info.commandBufferInfoCount = 1;
      info.pCommandBufferInfos = &batch.commandBuffer;
      info.signalSemaphoreInfoCount = batch.signalCount;
      info.pSignalSemaphoreInfos = batch.signals;
      submitInfos.push_back(info);
    }
    VkResult result = vkQueueSubmit2(queue->queue, static_cast<std::uint32_t>(submitInfos.size()),
                                     submitInfos.data(), VK_NULL_HANDLE);
    if (result != VK_SUCCESS) {
      // The promised timeline values will never come: nothing more is sent.
      reportGpuDeviceLost();
      return;
    }
    start = end;
  }
}

// Each list is cleared once handed back, so retiring the same lists again does nothing.
void retire(KeepAliveLists& lists) {
  for (GpuImage* image : lists.images) image->drop();
  lists.images.clear();
  for (const DeferredUse& use : lists.uses) use.drop(use.record);
  lists.uses.clear();
  for (const RetiredDescriptorSet& retired : lists.retiredSets)
    returnDescriptorSet(retired.layout, retired.set);
  lists.retiredSets.clear();
  for (StagingBlockList& list : lists.stagingLists) list.pool->retire(list.blocks);
  lists.stagingLists.clear();
  for (const BufferToDestroy& buffer : lists.buffers) {
    vmaDestroyBuffer(rendererDevice.allocator, buffer.buffer, buffer.allocation);
  }
  lists.buffers.clear();
  for (CommandPoolRecord* record : lists.pools) {
    record->nextIndex = 0;
    if (vkResetCommandPool(rendererDevice.device, record->pool, 0) != VK_SUCCESS) {
      // Its buffers cannot be begun again: the pool goes, a new one is made
      // when needed.
      destroyCommandPoolRecord(rendererDevice.device, record);
      continue;
    }
    // The pool is reset before it joins freePools, because it can be taken for new work as soon as
    // it is there.
    std::lock_guard lock(record->owner->poolMutex);
    record->owner->freePools.push_back(record);
  }
  lists.pools.clear();
}

}  // namespace

void flushAndReclaim() {
  std::vector<SubmitBatch>& batches = queuedSubmitBatches();
  if (!batches.empty()) {
    if (!gpuDeviceLost()) {
      addFinalTimelineSignals(batches);
      submitRuns(batches);
    }
    // After a device loss the batches are dropped unsent.
    batches.clear();
  }
  if (gpuDeviceLost()) return;

  imageStagingPool.countReclaimPass();
  for (const auto& queue : rendererDevice.queues) {
    if (queue->inFlight.empty()) continue;
    std::uint64_t value = 0;
    VkResult result = vkGetSemaphoreCounterValue(rendererDevice.device, queue->timeline, &value);
    // Any other failure leaves `completed` at its last value, so nothing is retired too early.
    if (result == VK_SUCCESS) {
      queue->completed = value;
    } else if (result == VK_ERROR_DEVICE_LOST) {
      reportGpuDeviceLost();
      return;
    }
    // Entries must be in rising value order, since the first one not reached ends the loop: with
    // `completed` at 7, entries 5 and 7 go and 9 stays.
    while (!queue->inFlight.empty() && queue->inFlight.front().value <= queue->completed) {
      retire(queue->inFlight.front().lists);
      queue->inFlight.popFront();
    }
  }
}

void releaseUnsubmitted(KeepAliveLists& lists) { retire(lists); }

void retireEveryInFlightEntry() {
  for (const auto& queue : rendererDevice.queues) {
    while (!queue->inFlight.empty()) {
      retire(queue->inFlight.front().lists);
      queue->inFlight.popFront();
    }
  }
}

}  // namespace qh
