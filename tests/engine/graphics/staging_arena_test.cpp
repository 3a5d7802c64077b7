// Staging arenas, their pools and staged buffers on the real device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/vulkan/staging.h"
#include "tests/engine/graphics/renderer_session.h"

namespace qh {
namespace {

using test::RendererSession;

// A pool set up as the vertex pool, private to one test.
struct VertexPool : StagingPool {
  // Copies the graphics queue out of rendererDevice, so a pool can be made only after a
  // RendererSession has brought the device up.
  VertexPool() {
    usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    target = {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
              rendererDevice.graphicsQueue};
    frameCounter = 22400;
  }
  // Destroys just the blocks that are back in the pool, so a test has to wait for its submissions
  // and reclaim them before the pool leaves scope.
  ~VertexPool() { freeBlocks.destroyAll(); }
};

// Commits the arena, runs the frame to completion and takes its blocks back.
void finishFrame(StagingArena& arena, RecordingContext& context) {
  // The commit has to come before the submission: it hands the frame's blocks to the context, and
  // they return to the pool once that submission is reclaimed. A failed ASSERT leaves this helper
  // only, not the test that called it.
  arena.commit(context);
  // A commit with nothing to copy records no commands, so a command buffer is acquired here to
  // have one to submit.
  context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
  ASSERT_TRUE(test::submitAndWait(context));
  test::reclaim();
}

// Entry 0 of an arena's blocks is the size hint, without a buffer; real blocks follow from entry
// 1. Each case sets the hint, through a previous frame or directly, and checks the first block
// opened after it. So 5000 bytes over a hint of 2048 expect 8192, as 4096 is still too small, and
// a single byte after a 3000-byte frame expects 4096.
TEST(StagingArena, BlockSizes) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  struct Case {
    const char* name;
    std::vector<std::uint64_t> previousFrame;  // allocations of the frame before; none: fresh
    std::uint64_t hint;                        // 0: as the previous frame left it
    std::uint64_t length;
    std::uint64_t expectedBlock;
  };
  const Case cases[] = {
      {"fresh arena, 100 bytes", {}, 0, 100, 2048},
      {"5000 bytes over a 2048 hint", {}, 2048, 5000, 8192},
      {"after a frame of 3000 bytes", {3000}, 0, 1, 4096},
      {"after an empty frame", {0}, 0, 1, 2048},
      {"after a frame of two blocks", {1500, 1500}, 0, 16, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VertexPool pool;
    StagingArena arena;
    arena.attach(pool);
    EXPECT_EQ(arena.blocks[0].size, 1024u);
    RecordingContext context;
    VertexBinding where;
    if (!c.previousFrame.empty()) {
      for (std::uint64_t length : c.previousFrame) {
        if (length) {
          ASSERT_NE(arena.allocate(context, length, where), nullptr);
        }
      }
      // For the empty frame this commits an arena holding nothing but its hint, and the next block
      // is 2048 bytes again, as in a fresh arena.
      finishFrame(arena, context);
    }
    if (c.hint) arena.blocks[0].size = c.hint;
    std::uint8_t* bytes = arena.allocate(context, c.length, where);
    ASSERT_NE(bytes, nullptr);
    // The hint and one block: the commit has dropped the previous frame's blocks from the arena.
    ASSERT_EQ(arena.blocks.size(), 2u);
    EXPECT_EQ(arena.blocks[1].size, c.expectedBlock);
    EXPECT_EQ(where.buffer, arena.blocks[1].deviceBuffer);
    EXPECT_EQ(where.offset, 0u);
    // Writes the whole length, so the mapped memory has to span the full request.
    std::memset(bytes, 0xAB, c.length);
    finishFrame(arena, context);
  }
}

TEST(StagingArena, SpaceWithinBlocksAndTheirReuse) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  VertexPool pool;
  StagingArena arena;
  arena.attach(pool);
  RecordingContext context;
  VertexBinding first, second, third;
  std::uint8_t* a = arena.allocate(context, 1000, first);
  std::uint8_t* b = arena.allocate(context, 1000, second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b, a + 1000);  // the same block, right after
  EXPECT_EQ(second.buffer, first.buffer);
  EXPECT_EQ(second.offset, 1000u);
  ASSERT_NE(arena.allocate(context, 100, third), nullptr);  // 48 bytes left: a new block
  EXPECT_EQ(arena.blocks.size(), 3u);
  // The new block is twice the one that ran out, 2048 to 4096, though 100 bytes would fit in far
  // less.
  EXPECT_EQ(arena.blocks[2].size, 4096u);
  EXPECT_EQ(third.offset, 0u);
  // Length 0 gives nothing, and never the size hint's missing buffer.
  EXPECT_EQ(arena.allocate(context, 0, third), nullptr);
  const VkBuffer reused = first.buffer;
  // Counted while both blocks are still out, so an equal count after the next frame means that its
  // block was reused.
  const std::uint32_t allocations = test::gpuAllocationCount();
  finishFrame(arena, context);
  EXPECT_EQ(pool.freeBlocks.buckets[2048].size(), 1u);
  EXPECT_EQ(pool.freeBlocks.buckets[4096].size(), 1u);

  // The next frame is sized from 2100 bytes: one 4096-byte block, taken back
  // from the pool by its exact size.
  arena.blocks[0].size = 1024;
  // A hint of 1024 leads to a 2048-byte block, as in a fresh arena, so the pool gives back the
  // first block and not the 4096-byte one.
  ASSERT_NE(arena.allocate(context, 10, first), nullptr);
  EXPECT_EQ(first.buffer, reused);
  EXPECT_EQ(test::gpuAllocationCount(), allocations);
  finishFrame(arena, context);
}

TEST(StagingArena, HugeFramesCapTheHint) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  VertexPool pool;
  StagingArena arena;
  arena.attach(pool);
  // Block records as the arena keeps them, without GPU memory or writes.
  GpuBuffer huge;
  // Doubling 2^63 would overflow 64 bits to zero. A hint capped at 2^62 can still be doubled once.
  huge.size = std::uint64_t{1} << 63;
  GpuBuffer more;
  more.size = 4096;
  arena.blocks.push_back(huge);
  arena.blocks.push_back(more);
  RecordingContext context;
  arena.commit(context);
  ASSERT_EQ(arena.blocks.size(), 1u);
  EXPECT_EQ(arena.blocks[0].size, std::uint64_t{1} << 62);
  // The commit handed the made-up records to the context. They are dropped here because they have
  // no buffers that could be retired into the pool.
  context.keepAlive.stagingLists.clear();
}

TEST(StagingArena, BlocksStayHostVisibleWhereBuffersWouldBeStaged) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // Under this switch an ordinary mapped buffer gets needsStaging set, as the StagedBuffers tests
  // show; arena blocks must not follow it.
  gpuTestSwitches.memoryNotHostVisible = true;
  VertexPool pool;
  StagingArena arena;
  arena.attach(pool);
  RecordingContext context;
  VertexBinding where;
  ASSERT_NE(arena.allocate(context, 64, where), nullptr);
  EXPECT_EQ(arena.blocks[1].needsStaging, 0);
  EXPECT_EQ(arena.blocks[1].stagingBuffer, VK_NULL_HANDLE);
  arena.commit(context);
  EXPECT_TRUE(context.recorded.empty());  // nothing to copy, no barrier
  context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
  ASSERT_TRUE(test::submitAndWait(context));
  test::reclaim();
}

// One frame takes 8788 bytes, with 3000 and 5000 both too long for a fresh arena's first block of
// 2048, so it needs blocks of several sizes.
constexpr std::uint64_t kFramePattern[] = {64, 3000, 16, 700, 5000, 8};

// Fills and commits one frame but leaves the submission to the caller, so that several frames can
// be in flight together.
void drawPattern(StagingArena& arena, RecordingContext& context, int frame) {
  VertexBinding where;
  for (std::uint64_t length : kFramePattern) {
    std::uint8_t* bytes = arena.allocate(context, length, where);
    ASSERT_NE(bytes, nullptr);
    // Touches the last byte, the one that would lie outside a block too small for the request.
    bytes[length - 1] = static_cast<std::uint8_t>(frame);
  }
  arena.commit(context);
  context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
}

TEST(StagingArena, SteadyFramesAllocateNoGpuMemory) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  VertexPool pool;
  // With two frames in flight, three frames' blocks can be out at once (the
  // finished one not yet retired): warm up with three arenas in flight
  // together, for a fresh frame and a steady one.
  {
    StagingArena warm[3];
    for (StagingArena& arena : warm) arena.attach(pool);
    for (int round = 0; round < 2; ++round) {
      RecordingContext contexts[3];
      SubmissionResult results[3];
      for (int i = 0; i < 3; ++i) {
        drawPattern(warm[i], contexts[i], round);
        // All three are queued before any wait. Reclaiming in between would let one arena take
        // over another's blocks, and the pool would end up with too few.
        results[i] = queueSubmission(contexts[i]);
      }
      for (const SubmissionResult& r : results) ASSERT_TRUE(waitForQueueValue(*r.queue, r.value));
      test::reclaim();
    }
  }
  const std::uint32_t afterWarmUp = test::gpuAllocationCount();

  // These arenas start with fresh hints, so their first frames ask for the block sizes of the
  // warm-up's round 0 and later frames for those of round 1.
  StagingArena arenas[2];
  RecordingContext contexts[2];
  SubmissionResult submitted[2];
  for (StagingArena& arena : arenas) arena.attach(pool);
  for (int frame = 0; frame < 1000; ++frame) {
    const int slot = frame % 2;
    // The queue is null for the first two frames, whose slots have submitted nothing yet.
    if (submitted[slot].queue) {
      ASSERT_TRUE(waitForQueueValue(*submitted[slot].queue, submitted[slot].value));
    }
    drawPattern(arenas[slot], contexts[slot], frame);
    submitted[slot] = queueSubmission(contexts[slot]);
    // Reclaims only after the new frame has taken its blocks. Frame 2 waits for frame 0 and then
    // allocates while the blocks of frames 0 and 1 are both still out, which is the three-frame
    // case of the warm-up.
    test::reclaim();
  }
  EXPECT_EQ(test::gpuAllocationCount(), afterWarmUp);
  // Frames 998 and 999 may still be running; their blocks must be back in the pool before it is
  // destroyed.
  for (const SubmissionResult& s : submitted) ASSERT_TRUE(waitForQueueValue(*s.queue, s.value));
  test::reclaim();
}

TEST(StagedBuffers, RefusedBuffersAllocateNothing) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  const std::uint32_t before = test::gpuAllocationCount();
  const VmaAllocationCreateFlags mapped =
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
  CreatedBuffer made;
  // A size of zero is refused, and so is the shader device address usage below, each without
  // touching the shared result.
  EXPECT_FALSE(createGpuBuffer(0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, mapped, 0.5f, made));
  EXPECT_FALSE(createGpuBuffer(
      64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, mapped,
      0.5f, made));
  EXPECT_EQ(made.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(made.allocation, nullptr);
  EXPECT_EQ(test::gpuAllocationCount(), before);
}

TEST(StagedBuffers, OneShotBufferCommittedTwiceGetsTwoStagingBuffers) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  gpuTestSwitches.memoryNotHostVisible = true;
  GpuBuffer buffer;
  buffer.cpuWrites = 1;
  ASSERT_TRUE(buffer.create(
      64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT |
          VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT,
      0.5f));
  ASSERT_EQ(buffer.needsStaging, 1);
  // Counts the device buffer alone; staging memory comes with each upload.
  const std::uint32_t deviceOnly = test::gpuAllocationCount();
  const BarrierTarget vertexInput{VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
                                  rendererDevice.graphicsQueue};
  RecordingContext context;
  for (int write = 0; write < 2; ++write) {
    std::uint8_t* bytes = buffer.upload(context);
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, write, 64);
    // The flush passes the staging buffer on to the context's keepAlive list. The second upload
    // then gets its own, and cannot overwrite bytes that the first recorded copy has yet to read.
    EXPECT_EQ(buffer.flush(vertexInput, context), 0);
    EXPECT_EQ(buffer.stagingBuffer, VK_NULL_HANDLE);
  }
  EXPECT_EQ(context.keepAlive.buffers.size(), 2u);
  EXPECT_EQ(test::gpuAllocationCount(), deviceOnly + 2);
  ASSERT_TRUE(test::submitAndWait(context));
  test::reclaim();
  // Both staging buffers are freed once the submission that reads them has finished and been
  // reclaimed.
  EXPECT_EQ(test::gpuAllocationCount(), deviceOnly);
  buffer.destroy();
}

TEST(StagedBuffers, ReadBackReturnsTheDevicesBytes) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  for (bool staged : {true, false}) {
    SCOPED_TRACE(staged);
    gpuTestSwitches.memoryNotHostVisible = staged;
    GpuBuffer buffer;
    buffer.cpuReads = 1;
    ASSERT_TRUE(buffer.create(
        256, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT |
            VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT,
        0.5f));
    EXPECT_EQ(buffer.needsStaging, staged ? 1 : 0);
    RecordingContext context;
    GpuQueue* graphics = rendererDevice.graphicsQueue;
    // Vulkan counts a fill as a clear, this machine's validation layer as a
    // copy; the transfer stages hold both.
    buffer.barrier({VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, graphics},
                   context);
    vkCmdFillBuffer(context.current, buffer.deviceBuffer, 0, 256, 0x5A6B7C8Du);
    // Memory that is mapped directly has no copy to wait for, so the fill must be made visible to
    // the host and finished before the bytes are read.
    if (!staged) {
      buffer.barrier({VK_ACCESS_2_HOST_READ_BIT, VK_PIPELINE_STAGE_2_HOST_BIT, graphics}, context);
      ASSERT_TRUE(test::submitAndWait(context));
    }
    const std::uint8_t* bytes = buffer.upload(context);  // staged: copies and waits
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 256; i += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes + i, 4);
      ASSERT_EQ(word, 0x5A6B7C8Du) << i;
    }
    test::reclaim();
    buffer.destroy();
  }
}

}  // namespace
}  // namespace qh
