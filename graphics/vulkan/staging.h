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

  // Keeps `block` free, last used at `lastUse`.
  void put(const GpuBuffer& block, std::uint64_t lastUse);
  // Takes the last free block of exactly `size` bytes; false when none.
  bool take(std::uint64_t size, GpuBuffer& block);
  // Destroys the free blocks last used before `oldest`.
  void destroyOlderThan(std::uint64_t oldest);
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
  // Counts reclamation passes (countReclaimPass) instead of retired lists.
  // Uploads give one list back per picture: counted per list, a burst of
  // more uploads than a period would sweep blocks that had just come back,
  // and the next burst would write fresh memory again.
  std::uint8_t countsPasses = 0;

  // Takes back a committed arena's blocks once the GPU has passed them:
  // counts the frame (unless the pool counts passes), sweeps blocks unused
  // for a whole period, and files blocks 1.. under their size. The list is
  // left empty.
  void retire(std::vector<GpuBuffer>& blocks);
  // One reclamation pass of a pool that counts passes: counts it and sweeps
  // blocks unused for a whole period. Does nothing for other pools.
  void countReclaimPass();
  // An empty block list to fill: a spare one when there is one (keeping its
  // capacity), else a new one.
  std::vector<GpuBuffer> takeSpareList();
};

// Per-frame space handed out from power-of-two blocks of one pool. Block 0 is
// a size hint without a buffer (half the size the next block should have);
// the real blocks keep their write pointer in user1 and the bytes left in
// user2. Belongs to one thread (the game thread).
struct StagingArena {
  std::vector<GpuBuffer> blocks;
  StagingPool* pool = nullptr;

  // Starts the arena on `source` with a hint that gives its first block the
  // pool's base size.
  void attach(StagingPool& source);
  // `length` fresh bytes, and where the GPU sees them; null (nothing
  // recorded may use it) when no space could be had or the length is 0.
  std::uint8_t* allocate(RecordingContext& context, std::uint64_t length, VertexBinding& where);
  // Ends the frame's writes: commits the blocks and hands them to the
  // context, to come back to the pool once the GPU has passed them; the next
  // frame's first block is sized from what this one used.
  void commit(RecordingContext& context);
};

// Records, before a pass's rendering begins, that the host's writes come
// before the pass's draws read the arenas' blocks as uniform values and
// vertices. The submission already makes host writes visible, but a block's
// memory may have been a read-back's, which the host took over after a
// timeline wait: the barrier from the host is what orders the draws after
// that copy for a checker that does not follow timeline waits. It costs the
// device nothing, as no device work runs at the host stage.
void recordHostWritesBeforeDraws(RecordingContext& context);

extern StagingPool uniformStagingPool;
extern StagingPool vertexStagingPool;
// Persistently mapped source buffers of pixel uploads, in power-of-two sizes.
extern StagingPool imageStagingPool;

// Sets the pools up for the chosen device's graphics queue.
void configureStagingPools(GpuQueue* graphicsQueue);

// A host-visible, mapped block of `size` bytes from the pool's free blocks, or
// a new one; false when none could be made.
bool takeStagingBlock(StagingPool& pool, std::uint64_t size, GpuBuffer& block);
// Files a block that was never handed to the GPU back under its size.
void returnStagingBlock(StagingPool& pool, const GpuBuffer& block);
// Hands one block to the context's submission; it comes back to the pool once
// the GPU has passed it.
void handOverStagingBlock(StagingPool& pool, const GpuBuffer& block, RecordingContext& context);

}  // namespace qh
