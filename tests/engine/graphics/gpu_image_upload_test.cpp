// GPU images and pixel uploads on the real device, read back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/frame_loop.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::readBack;
using test::RendererSession;
using test::waitForEverything;

// Byte i is seed + i * 31 + i / 7, cut to eight bits: with seed 1, byte 7 is 1 + 217 + 1 = 219.
// The i / 7 term matters: without it the bytes repeat every 256, so all rows of a 256-pixel-wide,
// four-byte image would be equal and swapped rows would go unnoticed.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 7);
  return bytes;
}

// Access comes first and stage second, in the order BarrierTarget is filled. The graphics queue is
// read at each call.
BarrierTarget onGraphics(VkAccessFlags2 access, VkPipelineStageFlags2 stage) {
  return {access, stage, rendererDevice.graphicsQueue};
}

struct Size {
  std::uint32_t width, height;
};
// The smallest image, one with odd sides whose one-byte rows are 3 bytes long and so not a
// multiple of four, and one large enough to span many rows.
constexpr Size kSizes[] = {{1, 1}, {3, 5}, {256, 256}};

TEST(GpuImageUpload, UploadsReadBackByteExact) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // Vulkan lets an image be copied from only if it was created with this usage, so the switch must
  // be on before finish creates the images that readBack reads.
  gpuTestSwitches.extraUploadImageUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  for (bool srgb : {false, true}) {
    for (Size size : kSizes) {
      for (bool staged : {false, true}) {
        SCOPED_TRACE(testing::Message() << "srgb " << srgb << " " << size.width << "x"
                                        << size.height << " staged " << staged);
        // The seed is 0 for the linear format and 1 for sRGB, so data left from the other format's
        // round would not match.
        const std::vector<std::uint8_t> pixels = pattern(size.width * size.height * 4, srgb);
        ImageUpload upload;
        ASSERT_TRUE(upload.createStaging(size.width, size.height));
        std::memcpy(upload.mapped, pixels.data(), pixels.size());
        ImagePayload holder;
        ASSERT_EQ(upload.finish(srgb, holder), 0);
        EXPECT_EQ(upload.staging, VK_NULL_HANDLE);  // handed to the submission
        ASSERT_NE(holder.image, nullptr);
        EXPECT_EQ(holder.width, size.width);
        EXPECT_EQ(holder.height, size.height);
        // Layout and owner are the record's own tracking, checked before any wait: finish must
        // already leave them set for sampling on the graphics queue.
        EXPECT_EQ(holder.image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        EXPECT_EQ(holder.image->owner, rendererDevice.graphicsQueue);
        // Both formats expect the bytes exactly as written, because an sRGB format changes how
        // shaders and blending interpret texels, not what a copy moves.
        EXPECT_EQ(readBack(*holder.image, size.width, size.height, 4, staged), pixels);
        holder.image->release();
        waitForEverything();
      }
    }
  }
}

// The format each view is made with, to see what an upload created.
VkFormat lastViewFormat = VK_FORMAT_UNDEFINED;
// The replacement below is a lambda without captures, as a plain function pointer requires, so it
// finds the real function through this global.
PFN_vkCreateImageView realUploadCreateView = nullptr;

// Staging blocks stay in their pool once made, for the next upload: one taken
// and given back is counted in what a test starts with.
void keepOneStagingBlock() {
  ImageUpload warm;
  ASSERT_TRUE(warm.createStaging(16, 8));
  const std::uint32_t withBlock = test::gpuAllocationCount();
  warm.discard();
  EXPECT_EQ(test::gpuAllocationCount(), withBlock);
}

// Follows one image through its holders by use count and allocation count: first with the release
// after the upload has retired, then with the release while the upload still holds the image.
TEST(GpuImageUpload, SrgbUploadAndWhatItLeavesBehind) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  test::ScopedVolkPointer<PFN_vkCreateImageView> watchViews(
      vkCreateImageView, [](VkDevice device, const VkImageViewCreateInfo* info,
                            const VkAllocationCallbacks* callbacks, VkImageView* view) {
        lastViewFormat = info->format;
        return realUploadCreateView(device, info, callbacks, view);
      });
  // Must be set before the first finish, since the replacement calls through it for every view it
  // records.
  realUploadCreateView = watchViews.original();
  keepOneStagingBlock();
  const std::uint32_t before = test::gpuAllocationCount();
  ImageUpload upload;
  ASSERT_TRUE(upload.createStaging(16, 8));
  ImagePayload holder;
  ASSERT_EQ(upload.finish(true, holder), 0);
  EXPECT_EQ(lastViewFormat, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_EQ(holder.image->useCount, 1);  // held by the upload until it has run
  // Image and quad; the staging block came from the pool and goes back to it
  // with the retirement.
  EXPECT_EQ(test::gpuAllocationCount(), before + 2);
  waitForEverything();
  EXPECT_EQ(holder.image->useCount, 0);
  EXPECT_EQ(test::gpuAllocationCount(), before + 2);
  holder.image->release();  // unused now: destroyed at once
  EXPECT_EQ(test::gpuAllocationCount(), before);

  // The same upload and holder serve again: finish has emptied the staging handle, and the
  // holder's pointer to the destroyed image is overwritten by the next finish.
  ASSERT_TRUE(upload.createStaging(4, 4));
  ASSERT_EQ(upload.finish(false, holder), 0);
  EXPECT_EQ(lastViewFormat, VK_FORMAT_B8G8R8A8_UNORM);
  holder.image->release();  // in flight: the retirement destroys it
  waitForEverything();
  EXPECT_EQ(test::gpuAllocationCount(), before);
}

VkResult failUploadView(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*,
                        VkImageView*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Makes each creation step of finish fail in turn. A later failure leaves more already made, and
// in each case the allocation count must come back to where it began.
TEST(GpuImageUpload, FailedUploadsLeaveNothing) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  keepOneStagingBlock();
  const std::uint32_t before = test::gpuAllocationCount();
  struct Case {
    const char* name;
    bool* switchOn;
    bool failingView;
    int code;
  };
  // Codes 17 and 18 lie 15 above the 2 and 3 that createGpuImage itself returns for a failed view
  // and a failed quad, as CreationSetsAspectQuadAndUse checks.
  const Case cases[] = {
      {"no image record", &gpuTestSwitches.failImageRecordAllocation, false, 12},
      {"no image", &gpuTestSwitches.failImageCreation, false, 16},
      {"no view", nullptr, true, 17},
      {"no quad", &gpuTestSwitches.failQuadBuffer, false, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageUpload upload;
    ASSERT_TRUE(upload.createStaging(8, 8));
    ImagePayload holder;
    if (c.switchOn) *c.switchOn = true;
    int code = 0;
    if (c.failingView) {
      // The replacement lasts only for this block, so the real function is back before the cleanup
      // and the next case.
      test::ScopedVolkPointer<PFN_vkCreateImageView> noView(vkCreateImageView, failUploadView);
      code = upload.finish(false, holder);
    } else {
      code = upload.finish(false, holder);
    }
    if (c.switchOn) *c.switchOn = false;
    EXPECT_EQ(code, c.code);
    // The staging block leaves the upload on failure too, so the caller has nothing to discard.
    EXPECT_EQ(upload.staging, VK_NULL_HANDLE);
    // With code 12 there was no record to hand over. From code 16 on the holder carries a partly
    // built record, which the caller must destroy or it leaks.
    if (c.code == 12) {
      EXPECT_EQ(holder.image, nullptr);
    } else {
      ASSERT_NE(holder.image, nullptr);
      holder.image->destroy();  // the caller frees the record
    }
    waitForEverything();
    EXPECT_EQ(test::gpuAllocationCount(), before);
  }
}

// Does by hand what an upload does, for formats of 1, 8 and 16 bytes a pixel: fill a mapped
// buffer, create the image, move it to the copy layout, make the host's writes visible, copy,
// submit.
TEST(GpuImageUpload, CreatedImagesOfOtherFormatsReadBack) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  struct Format {
    VkFormat format;
    std::uint32_t pixelSize;
  };
  const Format formats[] = {{VK_FORMAT_R8_UNORM, 1},
                            {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
                            {VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
  for (const Format& f : formats) {
    for (Size size : kSizes) {
      for (bool staged : {false, true}) {
        SCOPED_TRACE(testing::Message() << f.format << " " << size.width << "x" << size.height
                                        << " staged " << staged);
        // Widened before multiplying, so the product is computed in 64 bits; the largest case is
        // 256 * 256 * 16 = 1048576 bytes.
        const std::uint64_t bytes = std::uint64_t{size.width} * size.height * f.pixelSize;
        const std::vector<std::uint8_t> pixels =
            pattern(bytes, static_cast<std::uint8_t>(f.pixelSize));
        GpuBuffer source;
        ASSERT_TRUE(source.create(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  VMA_ALLOCATION_CREATE_MAPPED_BIT |
                                      VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT,
                                  0.5f));
        std::memcpy(source.mapped, pixels.data(), bytes);

        GpuImage* image = allocateGpuImage();
        RecordingContext context;
        // Transfer destination is for the copy below and transfer source for readBack. Sampled is
        // needed as well, because Vulkan allows no view of an image that has transfer usages
        // alone.
        ASSERT_EQ(createGpuImage({size.width, size.height, 1}, f.format, VK_SAMPLE_COUNT_1_BIT,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                     VK_IMAGE_USAGE_SAMPLED_BIT,
                                 *image, context, 0.5f),
                  0);
        EXPECT_EQ(image->aspect, VK_IMAGE_ASPECT_COLOR_BIT);
        image->transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          onGraphics(VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT),
                          context);
        // The copy reads what the host wrote, as an upload's does.
        source.stage = VK_PIPELINE_STAGE_2_HOST_BIT;
        source.access = VK_ACCESS_2_HOST_WRITE_BIT;
        source.barrier(onGraphics(VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT),
                       context);
        // Zeroed row length and image height tell Vulkan that the buffer's rows are tightly
        // packed, which is how pattern fills them.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {size.width, size.height, 1};
        vkCmdCopyBufferToImage(context.current, source.deviceBuffer, image->image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // The wait must come before the buffer is destroyed below, as the copy reads from it until
        // the submission has finished.
        ASSERT_TRUE(test::submitAndWait(context));
        EXPECT_EQ(readBack(*image, size.width, size.height, f.pixelSize, staged), pixels);
        source.destroy();
        image->release();
        waitForEverything();
      }
    }
  }
}

TEST(GpuImageUpload, CreationSetsAspectQuadAndUse) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  const std::uint32_t before = test::gpuAllocationCount();
  struct Case {
    VkFormat format;
    VkImageUsageFlags usage;
    std::uint32_t aspect;
  };
  // The aspects are Vulkan's bits: 1 is colour, 2 is depth, and 6 is depth 2 plus stencil 4.
  const Case cases[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 1},
      {rendererDevice.depthFormat, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 2},
      {rendererDevice.depthStencilFormat, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    GpuImage* image = allocateGpuImage();
    RecordingContext context;
    ASSERT_EQ(createGpuImage({40, 24, 1}, c.format, VK_SAMPLE_COUNT_1_BIT, c.usage, *image, context,
                             0.5f),
              0);
    EXPECT_EQ(image->aspect, c.aspect);
    EXPECT_EQ(image->useCount, 1);
    EXPECT_EQ(context.keepAlive.images, std::vector<GpuImage*>{image});
    ASSERT_NE(image->quad.mapped, nullptr);
    // Four x, y corners: (0, 0), (0, 24), (40, 0), (40, 24). The unequal sides would reveal width
    // and height being swapped.
    const float quad[8] = {0, 0, 0, 24, 40, 0, 40, 24};
    EXPECT_EQ(std::memcmp(image->quad.mapped, quad, sizeof quad), 0);
    EXPECT_EQ(image->quadBinding.buffer, image->quad.deviceBuffer);
    EXPECT_EQ(image->quadBinding.offset, 0u);
    image->release();  // held by the context: destroyed after its retirement
    // This loop records no commands of its own, so a command buffer is acquired explicitly to give
    // the submission something to carry and the context's hold a retirement to end with.
    context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
    ASSERT_TRUE(test::submitAndWait(context));
    test::reclaim();
    EXPECT_EQ(test::gpuAllocationCount(), before);
  }

  // Failures: the record holds what was made, and destroying it frees that.
  for (int code : {2, 3}) {
    SCOPED_TRACE(code);
    GpuImage* image = allocateGpuImage();
    RecordingContext context;
    int result = 0;
    if (code == 2) {
      test::ScopedVolkPointer<PFN_vkCreateImageView> noView(vkCreateImageView, failUploadView);
      result = createGpuImage({8, 8, 1}, VK_FORMAT_B8G8R8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                              VK_IMAGE_USAGE_SAMPLED_BIT, *image, context, 0.5f);
    } else {
      gpuTestSwitches.failQuadBuffer = true;
      result = createGpuImage({8, 8, 1}, VK_FORMAT_B8G8R8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                              VK_IMAGE_USAGE_SAMPLED_BIT, *image, context, 0.5f);
      gpuTestSwitches.failQuadBuffer = false;
    }
    EXPECT_EQ(result, code);
    // A failed creation leaves no hold in the context, so the record can be destroyed directly and
    // the context dropped without being submitted.
    EXPECT_TRUE(context.keepAlive.empty());
    image->destroy();
    EXPECT_EQ(test::gpuAllocationCount(), before);
  }
}

TEST(GpuImageUpload, ShutdownDestroysAnImageHeldByTheUnsubmittedScreen) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  GpuImage* image = allocateGpuImage();
  // A reference to the engine's own context, not a local one: it outlives this test's body and is
  // still there when the session shuts down.
  RecordingContext& screen = screenRecordingContext();
  ASSERT_EQ(createGpuImage({8, 8, 1}, VK_FORMAT_B8G8R8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                           VK_IMAGE_USAGE_SAMPLED_BIT, *image, screen, 0.5f),
            0);
  image->transition(
      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
      onGraphics(VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT),
      screen);
  image->release();
  // The transition has put work into the context, so one command pool is waiting with it. After
  // the release, the context's hold is all that keeps the image.
  EXPECT_EQ(screen.keepAlive.pools.size(), 1u);
  // The session's shutdown sends the screen's work, drains, and the
  // retirement destroys the image before the device goes.
}

TEST(GpuImageUpload, LostDeviceStillDestroysImagesInFlight) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // Declared after the session, so it is destroyed first and the real submit function is back when
  // the session shuts down.
  test::ScopedVolkPointer<PFN_vkQueueSubmit2> lost(
      vkQueueSubmit2,
      [](VkQueue, std::uint32_t, const VkSubmitInfo2*, VkFence) { return VK_ERROR_DEVICE_LOST; });
  test::CapturedOutput output;
  ImageUpload upload;
  ASSERT_TRUE(upload.createStaging(8, 8));
  ImagePayload holder;
  // finish still reports success here; the loss shows through gpuDeviceLost and the printed
  // message, not through the return code.
  ASSERT_EQ(upload.finish(false, holder), 0);
  holder.image->release();
  test::reclaim();
  EXPECT_TRUE(gpuDeviceLost());
  EXPECT_EQ(output.text(), "ERROR: Graphics device lost\n");
  // Puts the running flag back to 1 so that the loss does not carry over into later tests.
  gameRunningFlag().store(1);
}

}  // namespace
}  // namespace qh
