/*
 * Creates GPU buffers through VMA and moves data between them and the CPU. create makes the device
 * buffer and learns from the memory it got whether the CPU can reach it; upload returns the
 * pointer the CPU uses, through a staging buffer if it cannot; flush passes written data on and
 * may let the staging buffer go. upload must come before flush, which copies from the staging
 * buffer upload made. barrier remembers the last stage, access and owning queue, from which the
 * next barrier starts.
 */
#include "graphics/vulkan/gpu_buffer.h"

#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

namespace {

// One barrier over a whole buffer that stays with its queue.
void recordWholeBufferBarrier(VkCommandBuffer commands, VkBuffer buffer,
                              VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                              VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
  VkBufferMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
  barrier.srcStageMask = srcStage;
  barrier.srcAccessMask = srcAccess;
  barrier.dstStageMask = dstStage;
  barrier.dstAccessMask = dstAccess;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer;
  barrier.size = VK_WHOLE_SIZE;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.bufferMemoryBarrierCount = 1;
  dependency.pBufferMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commands, &dependency);
}

VmaAllocationCreateFlags stagingFlags(bool reads) {
  // VMA refuses sequential-write and random-access together, and mapped
  // memory without either; random access also allows writes.
  if (reads) return VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  return VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
}

}  // namespace

bool createGpuBuffer(std::uint64_t size, VkBufferUsageFlags usage, VmaAllocationCreateFlags flags,
                     float priority, CreatedBuffer& out) {
  // Emptied here and again on failure, so a false return leaves no handles to destroy.
  out = {};
  // The allocator is never created with buffer device addresses.
  if (size == 0 || (usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0) return false;
  if (!rendererDevice.allocator) return false;
  VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bufferInfo.size = size;
  bufferInfo.usage = usage;
  bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo allocationInfo{};
  allocationInfo.flags = flags;
  allocationInfo.usage = VMA_MEMORY_USAGE_AUTO;
  allocationInfo.priority = priority;
  VmaAllocationInfo result{};
  if (vmaCreateBuffer(rendererDevice.allocator, &bufferInfo, &allocationInfo, &out.buffer,
                      &out.allocation, &result) != VK_SUCCESS) {
    out = {};
    return false;
  }
  // With AUTO, VMA picks the memory type, so its properties have to be read back from the
  // allocation.
  vmaGetAllocationMemoryProperties(rendererDevice.allocator, out.allocation, &out.memoryFlags);
  out.mapped = result.pMappedData;
  // Only allocations that accept a transfer instead are made to look unmappable; others, such as
  // the staging buffers, still need their pointer.
  if (gpuTestSwitches.memoryNotHostVisible &&
      (flags & VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT) != 0) {
    out.memoryFlags &= ~(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    out.mapped = nullptr;
  }
  // Hiding the bit makes callers flush and invalidate, which VMA ignores on memory that is really
  // coherent.
  if (gpuTestSwitches.memoryNotCoherent) out.memoryFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  return true;
}

// Waiting for the copy to finish is not enough for the CPU to see its writes; Vulkan also needs
// this barrier to the host stage.
void recordCopiesDoneForHost(VkCommandBuffer commands) {
  recordMemoryBarrier(commands, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_HOST_BIT,
                      VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_HOST_WRITE_BIT);
}

// The GPU must be done with both buffers, as they are destroyed at once. mappedAllocation is freed
// only along with a staging buffer; without one it equals deviceAllocation and would be freed
// twice.
void GpuBufferPair::destroy() {
  if (stagingBuffer) vmaDestroyBuffer(rendererDevice.allocator, stagingBuffer, mappedAllocation);
  if (deviceBuffer) vmaDestroyBuffer(rendererDevice.allocator, deviceBuffer, deviceAllocation);
  *this = {};
}

bool GpuBuffer::create(std::uint64_t bytes, VkBufferUsageFlags usage,
                       VmaAllocationCreateFlags flags, float priority) {
  CreatedBuffer made;
  if (!createGpuBuffer(bytes, usage, flags, priority, made)) return false;
  deviceBuffer = made.buffer;
  deviceAllocation = made.allocation;
  mappedAllocation = made.allocation;
  size = bytes;
  needsStaging = (made.memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0;
  coherent = (made.memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  mapped = needsStaging ? nullptr : static_cast<std::uint8_t*>(made.mapped);
  return true;
}

// Returns null on failure. Without cpuReads the present contents are not fetched, so the caller
// must write whatever it needs; with cpuReads and staging, the call copies them back and blocks
// until the GPU is done.
std::uint8_t* GpuBuffer::upload(RecordingContext& context) {
  if (needsStaging && !stagingBuffer) {
    VkBufferUsageFlags usage = 0;
    // With neither flag set the buffer still becomes a transfer source, since Vulkan does not
    // allow an empty usage.
    if (cpuWrites || !cpuReads) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (cpuReads) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    CreatedBuffer made;
    if (!createGpuBuffer(size, usage, stagingFlags(cpuReads), 0.75f, made)) {
      return nullptr;
    }
    stagingBuffer = made.buffer;
    mappedAllocation = made.allocation;
    mapped = static_cast<std::uint8_t*>(made.mapped);
    coherent = (made.memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  }
  if (!cpuReads) return mapped;
  if (needsStaging) {
    GpuQueue* transfer = rendererDevice.transferQueue;
    barrier({VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, transfer}, context);
    if (!context.current) return nullptr;
    // The host's earlier reads of the staging memory (an earlier read-back,
    // or another buffer's before the memory came back to it) come before
    // the copy writes it.
    recordWholeBufferBarrier(context.current, stagingBuffer, VK_PIPELINE_STAGE_2_HOST_BIT,
                             VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_HOST_WRITE_BIT,
                             VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(context.current, deviceBuffer, stagingBuffer, 1, &region);
    recordCopiesDoneForHost(context.current);
    SubmissionResult submitted = queueSubmission(context);
    if (!submitted.queue || !waitForQueueValue(*submitted.queue, submitted.value)) return nullptr;
  }
  // Has to follow the wait: invalidating earlier could leave the CPU with cached bytes from before
  // the copy.
  if (!coherent && vmaInvalidateAllocation(rendererDevice.allocator, mappedAllocation, 0,
                                           VK_WHOLE_SIZE) != VK_SUCCESS) {
    return nullptr;
  }
  return mapped;
}

// Returns 1 if flushing the mapped memory fails, otherwise 0.
int GpuBuffer::flush(const BarrierTarget& target, RecordingContext& context) {
  if (cpuWrites) {
    if (!coherent && vmaFlushAllocation(rendererDevice.allocator, mappedAllocation, 0,
                                        VK_WHOLE_SIZE) != VK_SUCCESS) {
      return 1;
    }
    if (!needsStaging) return 0;
    // This barrier lets earlier GPU use finish before the copy overwrites the buffer; the one
    // after the copy makes the new data visible to `target`.
    barrier({VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
             rendererDevice.transferQueue},
            context);
    if (context.current) {
      VkBufferCopy region{0, 0, size};
      vkCmdCopyBuffer(context.current, stagingBuffer, deviceBuffer, 1, &region);
    }
    barrier(target, context);
  }
  if (keepStaging || !needsStaging || !stagingBuffer) return 0;
  // The recorded copy may not have run yet, so the staging buffer moves to the keep-alive list and
  // is destroyed when that is retired. mappedAllocation then returns to the device allocation,
  // which keeps destroy from freeing the staging memory again.
  context.keepAlive.buffers.push_back({stagingBuffer, mappedAllocation});
  stagingBuffer = VK_NULL_HANDLE;
  mappedAllocation = deviceAllocation;
  mapped = nullptr;
  return 0;
}

void GpuBuffer::barrier(const BarrierTarget& target, RecordingContext& context) {
  // The first use has no owner to take the buffer from, so both families match and no ownership
  // transfer happens.
  if (!owner) owner = target.queue;
  GpuQueue& from = *owner;
  GpuQueue& to = *target.queue;
  VkBufferMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
  barrier.srcStageMask = stage;
  barrier.srcAccessMask = access;
  barrier.dstStageMask = target.stage;
  barrier.dstAccessMask = target.access;
  barrier.srcQueueFamilyIndex = from.family;
  barrier.dstQueueFamilyIndex = to.family;
  barrier.buffer = deviceBuffer;
  barrier.offset = 0;
  barrier.size = VK_WHOLE_SIZE;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.bufferMemoryBarrierCount = 1;
  dependency.pBufferMemoryBarriers = &barrier;
  recordOwnedBarrier(context, from, to, dependency, barrier.srcQueueFamilyIndex, true);
  // These become the source of the next barrier, so barriers must be recorded in the order the GPU
  // will run them.
  access = target.access;
  stage = target.stage;
  owner = &to;
}

}  // namespace qh
