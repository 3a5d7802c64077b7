#include "graphics/vulkan/staging.h"

namespace qh {

StagingPool uniformStagingPool;
StagingPool vertexStagingPool;

void configureStagingPools(GpuQueue* graphicsQueue) {
  uniformStagingPool.baseBlockSize = 2048;
  uniformStagingPool.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  uniformStagingPool.target = {
      VK_ACCESS_2_UNIFORM_READ_BIT,
      VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
      graphicsQueue};
  uniformStagingPool.frameCounter = 2400;
  uniformStagingPool.sweepPeriod = 2400;

  vertexStagingPool.baseBlockSize = 2048;
  vertexStagingPool.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  vertexStagingPool.target = {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                              VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT, graphicsQueue};
  vertexStagingPool.frameCounter = 22400;
  vertexStagingPool.sweepPeriod = 2400;
}

void StagingPool::retire(std::vector<GpuBuffer>& blocks) {
  std::lock_guard lock(mutex);
  const std::uint64_t now = ++frameCounter;
  if (sweepPeriod != 0 && now % sweepPeriod == 0 && now >= sweepPeriod) {
    const std::uint64_t oldest = now - sweepPeriod;
    for (auto& [size, bucket] : freeBlocks.buckets) {
      for (std::size_t i = bucket.size(); i-- > 0;) {
        if (bucket[i].lastUse < oldest) {
          bucket[i].block.destroy();
          bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    GpuBuffer& block = blocks[i];
    freeBlocks.buckets[block.size].push_back({block, now});
  }
  blocks.clear();
  spareLists.push_back(std::move(blocks));
  blocks = {};
}

void GpuBufferMap::destroyAll() {
  for (auto& [size, bucket] : buckets) {
    for (FreeStagingBlock& free : bucket) free.block.destroy();
  }
  buckets.clear();
}

}  // namespace qh
