#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "graphics/vulkan/gpu_queue.h"

namespace qh {

struct FreeStagingBlock {
  GpuBuffer block;
  std::uint64_t lastUse = 0;  // the pool's frame counter when it came back
};

// A pool's free blocks, in buckets by block size.
struct GpuBufferMap {
  std::map<std::uint64_t, std::vector<FreeStagingBlock>> buckets;

  // Destroys every free block, both buffers of each. Shutdown only.
  void destroyAll();
};

// Shared source of an arena kind's power-of-two blocks.
struct StagingPool {
  std::uint64_t baseBlockSize = 2048;
  BarrierTarget target;
  VkBufferUsageFlags usage = 0;
  std::uint64_t frameCounter = 0;  // under mutex
  std::uint64_t sweepPeriod = 2400;
  std::mutex mutex;  // guards freeBlocks, frameCounter and spareLists
  GpuBufferMap freeBlocks;
  // Emptied block lists kept for the next commit, so arenas reuse vectors.
  std::vector<std::vector<GpuBuffer>> spareLists;

  // Takes back a committed arena's blocks once the GPU has passed them:
  // counts the frame, sweeps blocks unused for a whole period, and files
  // blocks 1.. under their size. The list is left empty.
  void retire(std::vector<GpuBuffer>& blocks);
};

extern StagingPool uniformStagingPool;
extern StagingPool vertexStagingPool;

// Sets both pools up for the chosen device's graphics queue.
void configureStagingPools(GpuQueue* graphicsQueue);

}  // namespace qh
