#pragma once

#include <volk.h>

#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "graphics/vulkan/gpu_buffer.h"

namespace qh {

struct DescriptorLayout;
struct GpuImage;
struct StagingPool;

// The state a GPU resource is to reach: access, stage and the queue using it.
struct BarrierTarget {
  VkAccessFlags2 access = 0;
  VkPipelineStageFlags2 stage = 0;
  GpuQueue* queue = nullptr;
};

// One transient command pool of one queue; its buffers survive resets.
struct CommandPoolRecord {
  VkCommandPool pool = VK_NULL_HANDLE;
  GpuQueue* owner = nullptr;
  std::vector<VkCommandBuffer> buffers;
  std::uint32_t nextIndex = 0;
};

struct BufferToDestroy {
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
};

// One committed arena's blocks; block 0 is the size hint without a buffer.
struct StagingBlockList {
  StagingPool* pool = nullptr;
  std::vector<GpuBuffer> blocks;
};

// A descriptor set replaced while recording: back on its layout's free list
// once the GPU is done with it.
struct RetiredDescriptorSet {
  VkDescriptorSet set = VK_NULL_HANDLE;
  DescriptorLayout* layout = nullptr;
};

// One use of a record with deferred destruction (a Material, a GPUscript):
// `drop` ends the use, destroying the record when its owner released it.
struct DeferredUse {
  void* record = nullptr;
  void (*drop)(void* record) = nullptr;
};

// What recorded commands still use: released only after the GPU has passed
// the submission that carried them.
struct KeepAliveLists {
  std::vector<CommandPoolRecord*> pools;
  std::vector<BufferToDestroy> buffers;
  std::vector<StagingBlockList> stagingLists;
  std::vector<GpuImage*> images;
  std::vector<RetiredDescriptorSet> retiredSets;
  std::vector<DeferredUse> uses;

  bool empty() const {
    return pools.empty() && buffers.empty() && stagingLists.empty() && images.empty() &&
           retiredSets.empty() && uses.empty();
  }
};

struct InFlightEntry {
  KeepAliveLists lists;
  std::uint64_t value = 0;  // released once the queue's timeline reaches it
};

// First-in first-out list of in-flight entries. Slots are reused, so their
// vectors keep their capacity and steady frames allocate nothing.
class InFlightList {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  InFlightEntry& front() { return slots_[head_]; }
  InFlightEntry& at(std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  // A cleared slot at the back (its lists are empty, with capacity).
  InFlightEntry& pushBack();
  // Drops the front entry; its lists must have been emptied.
  void popFront();

 private:
  std::vector<InFlightEntry> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// One queue of one family, with its timeline semaphore and free command pools.
struct GpuQueue {
  std::uint32_t family = 0;
  // What the family runs, as the driver reports it (bring-up fills it in):
  // a barrier recorded on the queue names only stages of these.
  VkQueueFlags capabilities = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore timeline = VK_NULL_HANDLE;
  std::uint64_t counter = 0;    // under queueMutex: last value promised to a submission
  std::uint64_t completed = 0;  // under queueMutex: last value read back from the GPU
  std::mutex poolMutex;         // guards freePools only
  std::vector<CommandPoolRecord*> freePools;
  InFlightList inFlight;  // under queueMutex
};

struct RecordedBuffer {
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  CommandPoolRecord* pool = nullptr;
  GpuQueue* queue = nullptr;
};

// Where commands are recorded, with what they keep alive. Used by one thread
// at a time; recording takes no lock.
struct RecordingContext {
  VkCommandBuffer current = VK_NULL_HANDLE;
  std::vector<RecordedBuffer> recorded;
  KeepAliveLists keepAlive;

  // Makes `current` a begun command buffer of `queue`, or null on failure.
  void acquireCommandBuffer(GpuQueue& queue);
};

// A queued submission of one command buffer, sent by flushAndReclaim.
struct SubmitBatch {
  VkCommandBufferSubmitInfo commandBuffer{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  GpuQueue* queue = nullptr;
  VkSemaphoreSubmitInfo waits[1];
  std::uint32_t waitCount = 0;
  VkSemaphoreSubmitInfo signals[2];
  std::uint32_t signalCount = 0;
};

struct SubmissionResult {
  GpuQueue* queue = nullptr;  // null when nothing was queued
  std::uint64_t value = 0;
};

// Guards the batch list, the in-flight lists and every queue's counters;
// outermost of the renderer's locks. Presents and idle waits also run under it.
extern std::mutex queueMutex;

// A binary semaphore that a submission waits on or signals, with the stages
// that wait for it (a wait) or that it waits for (a signal).
struct SemaphoreUse {
  VkSemaphore semaphore = VK_NULL_HANDLE;
  VkPipelineStageFlags2 stage = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
};

// Closes the context: ends its command buffers, queues their batches with
// timeline waits between queues, and moves the keep-alive lists in flight.
// The first batch waits on `wait`, the last one signals `signal`, at their
// stages when the context recorded on one queue. Across queues both take
// all commands: the other families may lack those stages, and the timeline
// waits between the batches pass only what all commands covers.
SubmissionResult queueSubmission(RecordingContext& context, SemaphoreUse wait = {},
                                 SemaphoreUse signal = {});

// The batches queued since the last flush. Caller holds queueMutex.
std::vector<SubmitBatch>& queuedSubmitBatches();

// Blocks until `queue` has completed `value`: flushes first when the batch is
// still queued, then waits without queueMutex in short slices. Gives up after
// the wait limit, and at once once the device is lost. Call without queueMutex.
bool waitForQueueValue(GpuQueue& queue, std::uint64_t value);
// The same for the frame-slot wait, which a heavy frame on a software device
// may hold past the limit: from then on, each slice that times out asks the
// device for the queue's counter; a device that no longer answers (a lost
// device) ends the wait, and so does a game that is stopping (`gameRunning`
// clear), which returns false without a loss.
bool waitForFrameSlot(GpuQueue& queue, std::uint64_t value,
                      const std::atomic<std::uint8_t>& gameRunning);

// A lost device (failed submit, lost wait or counter read, or a wait past the
// limit) is reported once; from then on nothing is submitted or waited for.
bool gpuDeviceLost();
void reportGpuDeviceLost();
// Forgets a reported loss; for a fresh renderer (and tests).
void clearGpuDeviceLost();

// How long a wait may take before the device counts as lost (about 10 s).
void setGpuWaitLimit(std::uint64_t nanoseconds);
std::uint64_t gpuWaitLimit();

// Records one memory barrier over everything: the source stages' accesses
// before the destination stages' accesses, on the one queue `commands` runs on.
void recordMemoryBarrier(VkCommandBuffer commands, VkPipelineStageFlags2 srcStage,
                         VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage,
                         VkAccessFlags2 dstAccess);

// Records that everything recorded before it in `commands` comes before the
// host stage: the end of every command buffer a submission queues.
//
// Memory goes back to the allocator once the timeline's value says the GPU
// is done with it (frame reclamation), and whatever takes it next starts at
// the host stage (a new buffer's or image's first barrier). The validation
// layer does not always link that value to the work before it (it loses
// it across a device-wide wait, as a swapchain remake does), and then sees
// the next user race the last one; this barrier says the order in its
// terms. No device work waits for the host stage, and the batch's timeline
// signal right after it already waits for all its work: it adds no wait.
void recordWorkDoneForHost(VkCommandBuffer commands);

// Records a barrier by the queue-ownership rule: on one family once, on the
// target queue; between families first on `from` (release, its source side
// only), then on `to` (acquire, its destination side only), and, with
// `thirdCopy`, once more on `to` with both families set to `to`'s, from
// the acquire's destination side on. Each copy thus names only stages of
// the family it is recorded on. `sourceFamily` is the barrier's source
// family field.
void recordOwnedBarrier(RecordingContext& context, GpuQueue& from, GpuQueue& to,
                        const VkDependencyInfo& dependency, std::uint32_t& sourceFamily,
                        bool thirdCopy);

// Frees a pool record that belongs to no context and nothing in flight.
void destroyCommandPoolRecord(VkDevice device, CommandPoolRecord* record);

}  // namespace qh
