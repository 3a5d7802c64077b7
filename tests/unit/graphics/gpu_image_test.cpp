// GpuImage lifetime and barriers over two queue families, with volk's entry
// points swapped for recording fakes.
#include "graphics/vulkan/gpu_image.h"

#include <gtest/gtest.h>

#include <memory>

#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"
#include "tests/support/vulkan_fakes.h"
#include "tests/unit/graphics/two_families.h"

namespace qh {
namespace {

using test::FakeVulkan;

class FakeImages : public test::TwoFamilies {
 protected:
  // A record as a swapchain image has it: a view, no memory of its own.
  GpuImage* fakeImage() {
    GpuImage* image = allocateGpuImage();
    image->image = reinterpret_cast<VkImage>(std::uintptr_t{0x7000});
    image->view = reinterpret_cast<VkImageView>(std::uintptr_t{0x7100});
    return image;
  }

  void flushWithTimeline(std::uint64_t completed) {
    fake.timelineValues[graphics->timeline] = completed;
    flush();
  }
};

TEST_F(FakeImages, ZeroExtentTouchesNothing) {
  for (VkExtent3D extent : {VkExtent3D{0, 4, 1}, VkExtent3D{4, 0, 1}, VkExtent3D{4, 4, 0}}) {
    GpuImage* image = allocateGpuImage();
    RecordingContext context;
    EXPECT_EQ(createGpuImage(extent, VK_FORMAT_B8G8R8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                             VK_IMAGE_USAGE_SAMPLED_BIT, *image, context, 0.5f),
              1);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(context.keepAlive.empty());
    image->destroy();
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST_F(FakeImages, ReleasedUnusedIsDestroyedAtOnceKeepingTheSwapchainsImage) {
  GpuImage* image = fakeImage();
  image->release();
  EXPECT_EQ(fake.count("DestroyImageView"), 1);
  EXPECT_EQ(fake.count("DestroyImage"), 0);
}

TEST_F(FakeImages, UsedByTwoFramesIsDestroyedByTheLastRetirement) {
  GpuImage* image = fakeImage();
  RecordingContext first, second;
  first.acquireCommandBuffer(*graphics);
  ASSERT_TRUE(image->use(first));
  queueSubmission(first);
  flushWithTimeline(0);
  second.acquireCommandBuffer(*graphics);
  ASSERT_TRUE(image->use(second));
  image->release();                 // the owner lets go while both frames are in flight
  EXPECT_TRUE(image->use(second));  // still alive: a new use keeps it longer
  queueSubmission(second);
  flushWithTimeline(1);
  EXPECT_EQ(fake.count("DestroyImageView"), 0);
  EXPECT_EQ(image->useCount, 2);
  flushWithTimeline(2);
  EXPECT_EQ(fake.count("DestroyImageView"), 1);
  flushWithTimeline(2);
  EXPECT_EQ(fake.count("DestroyImageView"), 1);
}

TEST_F(FakeImages, ReleasedAtZeroUsesIsNeverUsedAgain) {
  GpuImage* image = fakeImage();
  image->released = 1;  // as between the release and its destruction
  RecordingContext context;
  EXPECT_FALSE(image->use(context));
  EXPECT_TRUE(context.keepAlive.images.empty());
  EXPECT_EQ(image->useCount, 0);
  image->destroy();
}

TEST_F(FakeImages, TransitionsBetweenFamilies) {
  constexpr VkAccessFlags2 kSampled = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  constexpr VkAccessFlags2 kRead = VK_ACCESS_2_TRANSFER_READ_BIT;
  constexpr VkAccessFlags2 kWrite = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  constexpr VkPipelineStageFlags2 kFragment = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  constexpr VkPipelineStageFlags2 kCopy = VK_PIPELINE_STAGE_2_COPY_BIT;
  struct Case {
    const char* name;
    GpuQueue* from;
    GpuQueue* to;
    VkImageLayout layout;  // the requested one; the image is in SHADER_READ_ONLY
    std::vector<std::pair<std::uint32_t, std::uint32_t>> families;
    std::vector<GpuQueue*> recordedOn;
    // Source and destination access of each barrier: a release names only
    // its own side, an acquire only the other, and the copy after an
    // acquire starts where the acquire ended.
    std::vector<std::pair<VkAccessFlags2, VkAccessFlags2>> accesses;
  };
  constexpr VkImageLayout kShaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  constexpr VkImageLayout kTransferDst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  const std::vector<Case> cases = {
      {"same queue", graphics, graphics, kTransferDst, {{0, 0}}, {graphics}, {{kSampled, kWrite}}},
      {"transfer to graphics with a layout change",
       transfer,
       graphics,
       kTransferDst,
       {{1, 0}, {1, 0}},
       {transfer, graphics},
       {{kRead, 0}, {0, kWrite}}},
      {"transfer to graphics, layout kept",
       transfer,
       graphics,
       kShaderRead,
       {{1, 0}, {1, 0}, {0, 0}},
       {transfer, graphics, graphics},
       {{kRead, 0}, {0, kWrite}, {0, kWrite}}},
      // The fragment stage, where the image was last read, is not the
      // transfer family's: only the release on the graphics queue names it.
      {"graphics to transfer, layout kept",
       graphics,
       transfer,
       kShaderRead,
       {{0, 1}, {0, 1}, {1, 1}},
       {graphics, transfer, transfer},
       {{kSampled, 0}, {0, kWrite}, {0, kWrite}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.barriers.clear();
    GpuImage* image = fakeImage();
    image->layout = kShaderRead;
    image->owner = c.from;
    // Last used where its queue uses it: read by programs, or copied from.
    const bool onGraphics = c.from == graphics;
    image->stage = onGraphics ? kFragment : kCopy;
    image->access = onGraphics ? kSampled : kRead;
    RecordingContext context;
    EXPECT_EQ(image->transition(c.layout, {kWrite, kCopy, c.to}, context), 0);
    ASSERT_EQ(fake.barriers.size(), c.families.size());
    for (std::size_t i = 0; i < c.families.size(); ++i) {
      const test::FakeBarrier& barrier = fake.barriers[i];
      EXPECT_TRUE(barrier.isImage);
      EXPECT_EQ(barrier.srcFamily, c.families[i].first) << i;
      EXPECT_EQ(barrier.dstFamily, c.families[i].second) << i;
      EXPECT_EQ(barrier.oldLayout, kShaderRead) << i;
      EXPECT_EQ(barrier.newLayout, c.layout) << i;
      EXPECT_EQ(barrier.srcAccess, c.accesses[i].first) << i;
      EXPECT_EQ(barrier.dstAccess, c.accesses[i].second) << i;
      EXPECT_EQ(barrier.dstStage == 0, c.accesses[i].second == 0) << i;
      EXPECT_EQ(unsupportedStages(barrier, context), 0u) << i;
      const auto recorded =
          std::find_if(context.recorded.begin(), context.recorded.end(),
                       [&](const RecordedBuffer& r) { return r.buffer == barrier.commandBuffer; });
      ASSERT_NE(recorded, context.recorded.end());
      EXPECT_EQ(recorded->queue, c.recordedOn[i]) << i;
    }
    EXPECT_EQ(image->owner, c.to);
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->access, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    queueSubmission(context);
    image->destroy();
  }
}

}  // namespace
}  // namespace qh
