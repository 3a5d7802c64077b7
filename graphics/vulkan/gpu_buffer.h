#pragma once

#include <volk.h>

#include <vk_mem_alloc.h>

#include <cstdint>

namespace qh {

struct BarrierTarget;
struct GpuQueue;
struct RecordingContext;

// The device buffer and, when its memory is not host-visible, the staging
// buffer beside it.
struct GpuBufferPair {
  VkBuffer deviceBuffer = VK_NULL_HANDLE;
  VmaAllocation deviceAllocation = nullptr;
  VkBuffer stagingBuffer = VK_NULL_HANDLE;
  VmaAllocation mappedAllocation = nullptr;  // the allocation behind `mapped`

  // Destroys the staging buffer (when there is one), then the device buffer.
  void destroy();
};

// A buffer that hides whether the GPU's memory is visible to the CPU.
struct GpuBuffer : GpuBufferPair {
  std::uint8_t* mapped = nullptr;  // staging memory when there is staging, else device memory
  std::uint8_t coherent = 0;
  std::uint64_t size = 0;
  VkAccessFlags2 access = 0;  // of the last barrier
  // A new buffer's memory comes from the host's allocator, which takes back
  // only memory the GPU is done with: its first barrier starts at the host.
  VkPipelineStageFlags2 stage = VK_PIPELINE_STAGE_2_HOST_BIT;
  GpuQueue* owner = nullptr;  // null until the first barrier
  std::uint8_t cpuReads = 0;
  std::uint8_t cpuWrites = 0;
  std::uint8_t keepStaging = 0;
  std::uint8_t needsStaging = 0;
  std::uint64_t user1 = 0;  // free for the owner
  std::uint64_t user2 = 0;

  // Creates the device buffer through createGpuBuffer and fills the fields
  // that follow from the memory chosen. False when nothing could be created.
  bool create(std::uint64_t bytes, VkBufferUsageFlags usage, VmaAllocationCreateFlags flags,
              float priority);
  // The CPU pointer for writing (and, with cpuReads, reading) the contents;
  // null on failure.
  std::uint8_t* upload(RecordingContext& context);
  // Commits CPU writes and leaves the device buffer in `target`; 1 when
  // flushing the mapped memory failed.
  int flush(const BarrierTarget& target, RecordingContext& context);
  // Records a buffer barrier into `target`, moving ownership between families.
  void barrier(const BarrierTarget& target, RecordingContext& context);
};

// Records that the copies recorded before it are done before the host goes
// on: their writes visible to its reads, and the memory they read the
// host's to fill or hand out again. The end of a read-back.
void recordCopiesDoneForHost(VkCommandBuffer commands);

// Where a vertex stream starts: a buffer and a byte offset.
struct VertexBinding {
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint64_t offset = 0;
};

struct CreatedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
  void* mapped = nullptr;
  VkMemoryPropertyFlags memoryFlags = 0;
};

// A buffer with automatic memory usage. False (nothing allocated) for size 0,
// device-address usage, or an allocator error.
bool createGpuBuffer(std::uint64_t size, VkBufferUsageFlags usage, VmaAllocationCreateFlags flags,
                     float priority, CreatedBuffer& out);

}  // namespace qh
