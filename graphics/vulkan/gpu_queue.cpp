/*
 * Carries recorded commands from a context to the GPU's queues and waits for their completion. A
 * context takes command buffers from per-queue pools, barriers are recorded into them, and
 * queueSubmission() ends them and chains them with timeline values. The resulting batches stay in
 * a list until flushAndReclaim() sends them; the wait functions trigger that when needed, then
 * block on a timeline value. Counters, batches and in-flight lists share queueMutex, while free
 * pools have a lock of their own. A process-wide loss flag ends waits early.
 */
#include "graphics/vulkan/gpu_queue.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "core/engine_requests.h"
#include "core/log.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

std::mutex queueMutex;

namespace {

std::vector<SubmitBatch> submitBatches;  // under queueMutex
std::atomic<bool> deviceLost{false};
std::atomic<std::uint64_t> waitLimit{10'000'000'000ull};
constexpr std::uint64_t kWaitSlice = 20'000'000ull;  // re-check the loss flag this often

// The value matters for timeline semaphores only; binary ones ignore it, so callers pass 0 for
// them.
VkSemaphoreSubmitInfo semaphoreInfo(
    VkSemaphore semaphore, std::uint64_t value,
    VkPipelineStageFlags2 stage = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT) {
  VkSemaphoreSubmitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  info.semaphore = semaphore;
  info.value = value;
  info.stageMask = stage;
  return info;
}

CommandPoolRecord* takeFreePool(GpuQueue& queue) {
  std::lock_guard lock(queue.poolMutex);
  if (queue.freePools.empty()) return nullptr;
  CommandPoolRecord* record = queue.freePools.back();
  queue.freePools.pop_back();
  return record;
}

CommandPoolRecord* createPoolRecord(GpuQueue& queue) {
  auto* record = new (std::nothrow) CommandPoolRecord;
  if (!record) return nullptr;
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Without the flag for resetting single buffers, command buffers from this pool can be reset
  // only together, through the pool.
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  info.queueFamilyIndex = queue.family;
  if (vkCreateCommandPool(rendererDevice.device, &info, nullptr, &record->pool) != VK_SUCCESS) {
    delete record;
    return nullptr;
  }
  record->owner = &queue;
  return record;
}

// Buffers below nextIndex are handed out. With three buffers and nextIndex 1 this returns the
// second and moves to 2; at 3 it allocates a fourth. A failed allocation leaves the index as it
// was.
VkCommandBuffer nextCommandBuffer(CommandPoolRecord& record) {
  if (record.nextIndex < record.buffers.size()) return record.buffers[record.nextIndex++];
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = record.pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(rendererDevice.device, &info, &buffer) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  record.buffers.push_back(buffer);
  ++record.nextIndex;
  return buffer;
}

}  // namespace

// The slots form a ring. If four are full with the head at slot 2, growing moves slots 2, 3, 0, 1
// to 0 to 3 of eight. References to entries taken earlier are invalid after that. Growing from no
// slots gives four, so at() does not divide by zero here.
InFlightEntry& InFlightList::pushBack() {
  if (count_ == slots_.size()) {
    // Grow, keeping the order from the front.
    std::vector<InFlightEntry> grown(std::max<std::size_t>(4, slots_.size() * 2));
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(at(i));
    slots_ = std::move(grown);
    head_ = 0;
  }
  return at(count_++);
}

// The list must not be empty. The slot itself is left alone, so its vectors keep their capacity
// for a later pushBack().
void InFlightList::popFront() {
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void RecordingContext::acquireCommandBuffer(GpuQueue& queue) {
  // Only the last buffer can be continued. Work on queues A, B, A needs three buffers, because
  // adding to the first would place the later commands before B's.
  if (!recorded.empty() && recorded.back().queue == &queue) return;
  CommandPoolRecord* record = nullptr;
  // One pool per queue serves the whole context, however often recording switches between queues.
  for (const RecordedBuffer& entry : recorded) {
    if (entry.queue == &queue) {
      record = entry.pool;
      break;
    }
  }
  if (!record) {
    record = takeFreePool(queue);
    if (!record) record = createPoolRecord(queue);
    if (!record) {
      current = VK_NULL_HANDLE;
      return;
    }
    // Listed before anything else can fail, so the pool is not lost when no buffer can be begun.
    keepAlive.pools.push_back(record);
  }
  VkCommandBuffer buffer = nextCommandBuffer(*record);
  if (!buffer) {
    current = VK_NULL_HANDLE;
    return;
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(buffer, &begin) != VK_SUCCESS) {
    // Nothing may be recorded into it; the pool goes back with the next
    // submission, as after a failed allocation.
    current = VK_NULL_HANDLE;
    return;
  }
  current = buffer;
  // Added only once begun, so queueSubmission() ends no buffer that was never started.
  recorded.push_back({buffer, record, &queue});
}

SubmissionResult queueSubmission(RecordingContext& context, SemaphoreUse wait,
                                 SemaphoreUse signal) {
  // Stays without a queue when the context recorded nothing or its last buffer could not be ended.
  // The keep-alive lists then remain with the context for the caller to release.
  SubmissionResult result;
  {
    std::lock_guard lock(queueMutex);
    const std::size_t n = context.recorded.size();
    constexpr VkPipelineStageFlags2 everything = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    const VkPipelineStageFlags2 waitStage = n == 1 ? wait.stage : everything;
    const VkPipelineStageFlags2 signalStage = n == 1 ? signal.stage : everything;
    for (std::size_t i = 0; i < n; ++i) {
      const RecordedBuffer& entry = context.recorded[i];
      // Must come before the buffer is ended, as nothing can be recorded after that.
      recordWorkDoneForHost(entry.buffer);
      if (vkEndCommandBuffer(entry.buffer) != VK_SUCCESS) continue;
      SubmitBatch batch;
      batch.commandBuffer.commandBuffer = entry.buffer;
      batch.queue = entry.queue;
      if (i > 0) {
        const GpuQueue& previous = *context.recorded[i - 1].queue;
        // The previous round raised this counter under the same lock, so it is the value that
        // batch signals. With a transfer buffer then a graphics buffer and the transfer counter at
        // 4, the first signals 5 and the second waits for 5.
        batch.waits[batch.waitCount++] = semaphoreInfo(previous.timeline, previous.counter);
      } else if (wait.semaphore) {
        batch.waits[batch.waitCount++] = semaphoreInfo(wait.semaphore, 0, waitStage);
      }
      if (i + 1 < n) {
        GpuQueue& queue = *entry.queue;
        batch.signals[batch.signalCount++] = semaphoreInfo(queue.timeline, ++queue.counter);
      } else {
        if (signal.semaphore)
          batch.signals[batch.signalCount++] = semaphoreInfo(signal.semaphore, 0, signalStage);
        // Everything the context keeps alive, pools of other queues included, hangs on the last
        // batch: each batch waits for the one before, so its completion implies theirs.
        InFlightEntry& flight = entry.queue->inFlight.pushBack();
        std::swap(flight.lists, context.keepAlive);  // the context gets the slot's empty lists
        // Promised but not yet counted: with the counter at 9 the entry gets 10 and the counter
        // stays 9. A counter below the value tells waitForValue() to flush first.
        flight.value = entry.queue->counter + 1;
        result = {entry.queue, flight.value};
      }
      submitBatches.push_back(batch);
    }
  }
  context.recorded.clear();
  context.current = VK_NULL_HANDLE;
  return result;
}

std::vector<SubmitBatch>& queuedSubmitBatches() { return submitBatches; }

bool gpuDeviceLost() { return deviceLost.load(std::memory_order_acquire); }

void reportGpuDeviceLost() {
  // The exchange returns the earlier state, so of several threads reporting a loss just one logs
  // it and stops the game.
  if (deviceLost.exchange(true, std::memory_order_acq_rel)) return;
  logError("Graphics device lost");
  stopGame();
}

void clearGpuDeviceLost() { deviceLost.store(false, std::memory_order_release); }

void setGpuWaitLimit(std::uint64_t nanoseconds) { waitLimit.store(nanoseconds); }
std::uint64_t gpuWaitLimit() { return waitLimit.load(); }

namespace {

// How a wait that outlasts the limit ends.
enum class PastTheLimit { IsLoss, AsksTheDevice };

// True means the value was reached. The lock is held only for the flush and the first check, so
// other threads can submit during the wait.
bool waitForValue(GpuQueue& queue, std::uint64_t value, PastTheLimit pastTheLimit,
                  const std::atomic<std::uint8_t>* gameRunning = nullptr) {
  {
    std::lock_guard lock(queueMutex);
    if (gpuDeviceLost()) return false;
    if (queue.counter < value) flushAndReclaim();
    // The flush may itself have found the device lost.
    if (gpuDeviceLost()) return false;
    if (queue.completed >= value) return true;
  }
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &queue.timeline;
  info.pValues = &value;
  std::uint64_t waited = 0;
  const std::uint64_t limit = gpuWaitLimit();
  for (;;) {
    if (gpuDeviceLost()) return false;
    // A limit of 50 ms gives slices of 20, 20 and 10 ms. Past the limit, a wait that asks the
    // device goes on in full slices.
    const std::uint64_t slice = waited >= limit ? kWaitSlice : std::min(kWaitSlice, limit - waited);
    VkResult result = vkWaitSemaphores(rendererDevice.device, &info, slice);
    if (result == VK_SUCCESS) return true;
    waited = std::min(limit, waited + slice);
    if (result == VK_TIMEOUT && waited >= limit && pastTheLimit == PastTheLimit::AsksTheDevice) {
      // A slow frame on a software device is no loss: go on while the
      // device still answers, and while the game still wants the frame.
      std::uint64_t reached = 0;
      result = vkGetSemaphoreCounterValue(rendererDevice.device, queue.timeline, &reached);
      // Completion is tested before the game's state, so a finished frame counts even while the
      // game is stopping.
      if (result == VK_SUCCESS && reached >= value) return true;
      if (result == VK_SUCCESS && gameRunning && gameRunning->load() == 0) return false;
      if (result == VK_SUCCESS) continue;
    }
    // Reached by an error from the wait or the counter read, or by passing the limit where that
    // counts as a loss.
    if (result != VK_TIMEOUT || waited >= limit) {
      reportGpuDeviceLost();
      return false;
    }
  }
}

}  // namespace

bool waitForQueueValue(GpuQueue& queue, std::uint64_t value) {
  return waitForValue(queue, value, PastTheLimit::IsLoss);
}

// False can mean a loss or a stopping game; gpuDeviceLost() tells them apart.
bool waitForFrameSlot(GpuQueue& queue, std::uint64_t value,
                      const std::atomic<std::uint8_t>& gameRunning) {
  return waitForValue(queue, value, PastTheLimit::AsksTheDevice, &gameRunning);
}

namespace {

enum class OwnershipHalf { Whole, Release, Acquire, AfterAcquire };

// A barrier recorded on a queue may name only stages its family supports,
// and the other family's may be missing (a transfer family has no shader
// stages): each half of a move names only its own side. A release's second
// scope and an acquire's first do not apply anyway (the timeline wait
// between their batches orders them). The copy that follows an acquire on
// the same queue starts where the acquire ended: its destination stages.
template <typename Barrier>
void keepOwnSide(Barrier& barrier, OwnershipHalf half) {
  if (half == OwnershipHalf::Release) {
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_NONE;
    barrier.dstAccessMask = VK_ACCESS_2_NONE;
  } else if (half == OwnershipHalf::Acquire) {
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    barrier.srcAccessMask = VK_ACCESS_2_NONE;
  } else if (half == OwnershipHalf::AfterAcquire) {
    barrier.srcStageMask = barrier.dstStageMask;
    barrier.srcAccessMask = VK_ACCESS_2_NONE;
  }
}

}  // namespace

void recordMemoryBarrier(VkCommandBuffer commands, VkPipelineStageFlags2 srcStage,
                         VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage,
                         VkAccessFlags2 dstAccess) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = srcStage;
  barrier.srcAccessMask = srcAccess;
  barrier.dstStageMask = dstStage;
  barrier.dstAccessMask = dstAccess;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commands, &dependency);
}

void recordWorkDoneForHost(VkCommandBuffer commands) {
  // The destination access is empty because this orders the work and makes its writes available,
  // without making them visible to host reads.
  recordMemoryBarrier(commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_NONE);
}

void recordOwnedBarrier(RecordingContext& context, GpuQueue& from, GpuQueue& to,
                        const VkDependencyInfo& dependency, std::uint32_t& sourceFamily,
                        bool thirdCopy) {
  auto recordOn = [&](GpuQueue& queue, OwnershipHalf half) {
    context.acquireCommandBuffer(queue);
    if (!context.current) return;
    // Each half narrows its own copy, since the caller's barrier is needed intact for the next
    // one. Only a lone image or buffer barrier is narrowed; other dependencies are recorded
    // unchanged.
    VkDependencyInfo recorded = dependency;
    VkImageMemoryBarrier2 image{};
    VkBufferMemoryBarrier2 buffer{};
    if (dependency.imageMemoryBarrierCount == 1) {
      image = *dependency.pImageMemoryBarriers;
      keepOwnSide(image, half);
      recorded.pImageMemoryBarriers = &image;
    } else if (dependency.bufferMemoryBarrierCount == 1) {
      buffer = *dependency.pBufferMemoryBarriers;
      keepOwnSide(buffer, half);
      recorded.pBufferMemoryBarriers = &buffer;
    }
    vkCmdPipelineBarrier2(context.current, &recorded);
  };
  if (from.family == to.family) {
    // Queues of one family are ordered by the timeline waits between their
    // batches: an ordinary barrier is enough.
    recordOn(to, OwnershipHalf::Whole);
    return;
  }
  // The release must be recorded first: switching queues opens a new command buffer, and
  // queueSubmission() makes its batch wait for the release's. Both halves must name the same pair
  // of families.
  recordOn(from, OwnershipHalf::Release);
  recordOn(to, OwnershipHalf::Acquire);
  if (thirdCopy) {
    // This writes into the barrier that `dependency` points to, so the next copy picks it up. A
    // move from family 0 to 2 is recorded as 0 to 2 twice, then as 2 to 2, an ordinary barrier.
    sourceFamily = to.family;
    recordOn(to, OwnershipHalf::AfterAcquire);
  }
}

void destroyCommandPoolRecord(VkDevice device, CommandPoolRecord* record) {
  if (!record) return;
  // Destroying the pool also frees its command buffers, so they need no separate step.
  if (record->pool) vkDestroyCommandPool(device, record->pool, nullptr);
  delete record;
}

}  // namespace qh
