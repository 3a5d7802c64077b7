/*
 * Lends mapped buffer blocks to recorders and recycles them. StagingArena::allocate carves uploads
 * out of the newest block and opens another when it is full; commit flushes the blocks and moves
 * the whole list into the context's keepAlive, from which StagingPool::retire gets it back and
 * files the blocks by size for reuse. Sweeps destroy blocks left unused. In every list entry 0 is
 * a size hint without a buffer, so loops over real blocks start at 1; in an open block user1 is
 * the mapped address and user2 the bytes left.
 */
#include "graphics/vulkan/staging.h"

#include <bit>
#include <cstdint>

#include "graphics/vulkan/program_readers.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

StagingPool uniformStagingPool;
StagingPool vertexStagingPool;
StagingPool imageStagingPool;

void configureStagingPools(GpuQueue* graphicsQueue) {
  uniformStagingPool.baseBlockSize = 2048;
  uniformStagingPool.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Value blocks: the values of the Shapers and Painters that draw.
  uniformStagingPool.target = {VK_ACCESS_2_UNIFORM_READ_BIT,
                               graphicsQueue ? readerStages(kDrawingReads, *graphicsQueue) : 0,
                               graphicsQueue};
  // Starting at a full period, the first sweep comes at 4800 and looks for blocks last used before
  // 2400, of which there can be none.
  uniformStagingPool.frameCounter = 2400;
  uniformStagingPool.sweepPeriod = 2400;

  vertexStagingPool.baseBlockSize = 2048;
  vertexStagingPool.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  vertexStagingPool.target = {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                              VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT, graphicsQueue};
  // The first sweep comes at 24000, after 1600 retired lists, where the uniform pool's takes 2400.
  vertexStagingPool.frameCounter = 22400;
  vertexStagingPool.sweepPeriod = 2400;

  // Counted per reclamation pass (once a frame): blocks unused for 600
  // passes go.
  imageStagingPool.countsPasses = 1;
  imageStagingPool.baseBlockSize = 64 * 1024;
  imageStagingPool.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  imageStagingPool.target = {VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                             graphicsQueue};
  imageStagingPool.frameCounter = 600;
  imageStagingPool.sweepPeriod = 600;
}

void recordHostWritesBeforeDraws(RecordingContext& context) {
  // Both pools have the graphics queue as target, so one barrier there covers uniform and vertex
  // reads.
  GpuQueue* readers = uniformStagingPool.target.queue;
  if (!readers) return;
  context.acquireCommandBuffer(*readers);
  if (!context.current) return;
  recordMemoryBarrier(context.current, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_WRITE_BIT,
                      uniformStagingPool.target.stage | vertexStagingPool.target.stage,
                      uniformStagingPool.target.access | vertexStagingPool.target.access);
}

namespace {

// Destroys the free blocks unused for a whole period when `now` ends one.
// Under the pool's mutex.
void sweepWhenDue(StagingPool& pool, std::uint64_t now) {
  // With a period of 600, a clock of 1200 destroys blocks last used before 600, and 1199 does
  // nothing.
  if (pool.sweepPeriod == 0 || now % pool.sweepPeriod != 0 || now < pool.sweepPeriod) return;
  pool.freeBlocks.destroyOlderThan(now - pool.sweepPeriod);
}

}  // namespace

void StagingPool::retire(std::vector<GpuBuffer>& blocks) {
  std::lock_guard lock(mutex);
  // Without countsPasses each retired list moves the clock and may start a sweep; otherwise
  // countReclaimPass does both.
  const std::uint64_t now = countsPasses ? frameCounter : ++frameCounter;
  if (!countsPasses) sweepWhenDue(*this, now);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    freeBlocks.put(blocks[i], now);
  }
  // Clearing keeps the vector's capacity, which takeSpareList hands to the next user.
  blocks.clear();
  spareLists.push_back(std::move(blocks));
  blocks = {};
}

std::vector<GpuBuffer> StagingPool::takeSpareList() {
  std::lock_guard lock(mutex);
  if (spareLists.empty()) return {};
  std::vector<GpuBuffer> list = std::move(spareLists.back());
  spareLists.pop_back();
  return list;  // retire keeps only emptied lists
}

void StagingPool::countReclaimPass() {
  if (!countsPasses) return;
  std::lock_guard lock(mutex);
  sweepWhenDue(*this, ++frameCounter);
}

namespace {

// The largest power of two in 64 bits; std::bit_ceil has no defined result above it.
constexpr std::uint64_t kLargestBlock = std::uint64_t{1} << 63;

GpuBuffer sizeHint(std::uint64_t size) {
  GpuBuffer hint;
  hint.size = size;
  return hint;
}

}  // namespace

bool takeStagingBlock(StagingPool& pool, std::uint64_t size, GpuBuffer& block) {
  {
    std::lock_guard lock(pool.mutex);
    if (pool.freeBlocks.take(size, block)) return true;
  }
  // A new block is made outside the lock: uploads on other threads go on.
  block = {};
  block.cpuWrites = 1;
  block.keepStaging = 1;
  // Host-visible memory only: a block's data must be in place before the
  // draws recorded earlier in the pass read it, so no copy may be needed.
  return block.create(
      size, pool.usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT,
      0.5f);
}

void returnStagingBlock(StagingPool& pool, const GpuBuffer& block) {
  std::lock_guard lock(pool.mutex);
  pool.freeBlocks.put(block, pool.frameCounter);
}

void handOverStagingBlock(StagingPool& pool, const GpuBuffer& block, RecordingContext& context) {
  std::vector<GpuBuffer> list = pool.takeSpareList();
  // Fills entry 0, which retire skips; without it the block itself would be skipped and not return
  // to the pool.
  list.push_back(sizeHint(0));
  list.push_back(block);
  context.keepAlive.stagingLists.push_back({&pool, std::move(list)});
}

void StagingArena::attach(StagingPool& source) {
  pool = &source;
  blocks.clear();
  // Half the base size, because allocate doubles the last size: 1024 gives a first block of 2048.
  blocks.push_back(sizeHint(source.baseBlockSize / 2));
}

std::uint8_t* StagingArena::allocate(RecordingContext& context, std::uint64_t length,
                                     VertexBinding& where) {
  if (length == 0 || length > kLargestBlock || blocks.empty()) return nullptr;
  // What is left of the full block stays unused. After a 2048 block, a length of 5000 finds 4096
  // too small and takes 8192; a block of 2^63 is not doubled, since that would overflow to 0.
  if (blocks.back().user2 < length) {
    const GpuBuffer& last = blocks.back();
    std::uint64_t size = last.size == 0               ? pool->baseBlockSize
                         : last.size >= kLargestBlock ? kLargestBlock
                                                      : last.size * 2;
    if (size < length) size = std::bit_ceil(length);
    GpuBuffer block;
    if (!takeStagingBlock(*pool, size, block)) return nullptr;
    std::uint8_t* pointer = block.upload(context);
    if (!pointer) {
      returnStagingBlock(*pool, block);
      return nullptr;
    }
    block.user1 = reinterpret_cast<std::uintptr_t>(pointer);
    block.user2 = block.size;
    blocks.push_back(block);
  }
  GpuBuffer& block = blocks.back();
  // Offsets are sums of the earlier lengths: 548 used of 2048 leave 1500, so the next upload
  // starts at 548. No alignment is added here.
  const std::uint64_t offset = block.size - block.user2;
  block.user2 -= length;
  where = {block.deviceBuffer, offset};
  return reinterpret_cast<std::uint8_t*>(block.user1) + offset;
}

void StagingArena::commit(RecordingContext& context) {
  std::uint64_t used = 0;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    GpuBuffer& block = blocks[i];
    if (block.cpuWrites) {
      // Coherent memory needs no flush. A block that failed to flush is not copied.
      const bool flushed =
          block.coherent || vmaFlushAllocation(rendererDevice.allocator, block.mappedAllocation, 0,
                                               VK_WHOLE_SIZE) == VK_SUCCESS;
      if (flushed && block.needsStaging) {
        block.barrier({VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                       rendererDevice.transferQueue},
                      context);
        if (context.current) {
          VkBufferCopy region{0, 0, block.size};
          vkCmdCopyBuffer(context.current, block.stagingBuffer, block.deviceBuffer, 1, &region);
        }
        block.barrier(pool->target, context);
      }
    }
    const std::uint64_t blockUsed = block.size - block.user2;
    used = used > UINT64_MAX - blockUsed ? UINT64_MAX : used + blockUsed;
  }
  context.keepAlive.stagingLists.push_back({pool, std::move(blocks)});
  blocks = pool->takeSpareList();
  // Sized so that the same load fits one block next time: 5000 bytes used give a hint of 4096,
  // which allocate doubles to 8192.
  const std::uint64_t hint = used == 0              ? pool->baseBlockSize / 2
                             : used > kLargestBlock ? kLargestBlock / 2
                                                    : std::bit_ceil(used) / 2;
  blocks.push_back(sizeHint(hint));
}

void GpuBufferMap::put(const GpuBuffer& block, std::uint64_t lastUse) {
  buckets[block.size].push_back({block, lastUse});
}

// Matches the exact size only. The latest returned block goes first, so the surplus ones age until
// a sweep takes them.
bool GpuBufferMap::take(std::uint64_t size, GpuBuffer& block) {
  auto bucket = buckets.find(size);
  if (bucket == buckets.end() || bucket->second.empty()) return false;
  block = bucket->second.back().block;
  bucket->second.pop_back();
  return true;
}

void GpuBufferMap::destroyOlderThan(std::uint64_t oldest) {
  for (auto& [size, bucket] : buckets) {
    // Backwards, so that erasing an entry shifts only ones already checked.
    for (std::size_t i = bucket.size(); i-- > 0;) {
      if (bucket[i].lastUse < oldest) {
        bucket[i].block.destroy();
        bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void GpuBufferMap::destroyAll() {
  for (auto& [size, bucket] : buckets) {
    for (FreeStagingBlock& free : bucket) free.block.destroy();
  }
  buckets.clear();
}

}  // namespace qh
