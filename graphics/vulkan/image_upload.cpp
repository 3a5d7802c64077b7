#include "graphics/vulkan/image_upload.h"

#include <bit>

#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace qh {

bool ImageUpload::createStaging(std::uint32_t pixelsWide, std::uint32_t pixelsHigh) {
  const std::uint64_t bytes = std::uint64_t{pixelsWide} * pixelsHigh * 4;
  // Power-of-two blocks, so that pictures of other sizes reuse them too.
  const std::uint64_t size = bytes <= imageStagingPool.baseBlockSize
                                 ? imageStagingPool.baseBlockSize
                             : bytes > (std::uint64_t{1} << 62) ? bytes
                                                                : std::bit_ceil(bytes);
  if (!takeStagingBlock(imageStagingPool, size, block)) return false;
  if (!block.mapped) {  // device memory that cannot be written directly
    block.destroy();
    block = {};
    return false;
  }
  staging = block.deviceBuffer;
  allocation = block.mappedAllocation;
  mapped = block.mapped;
  coherent = block.coherent;
  width = pixelsWide;
  height = pixelsHigh;
  depth = 1;
  return true;
}

void ImageUpload::discard() {
  if (staging) returnStagingBlock(imageStagingPool, block);
  block = {};
  staging = VK_NULL_HANDLE;
  allocation = nullptr;
  mapped = nullptr;
}

int ImageUpload::finish(bool srgb, ImagePayload& holder) {
  if (!coherent &&
      vmaFlushAllocation(rendererDevice.allocator, allocation, 0, VK_WHOLE_SIZE) != VK_SUCCESS) {
    discard();
    return 11;
  }
  GpuImage* image = gpuTestSwitches.failImageRecordAllocation ? nullptr : allocateGpuImage();
  holder.image = image;
  if (!image) {
    discard();
    return 12;
  }
  return createImage(srgb, holder);
}

int ImageUpload::createImage(bool srgb, ImagePayload& holder) {
  RecordingContext context;
  GpuQueue& transfer = *rendererDevice.transferQueue;
  context.acquireCommandBuffer(transfer);
  GpuImage& image = *holder.image;
  int code = 1;
  if (context.current) {
    code = createGpuImage({width, height, depth},
                          srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM,
                          VK_SAMPLE_COUNT_1_BIT,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                              gpuTestSwitches.extraUploadImageUsage,
                          image, context, 0.5f);
  }
  if (code == 0) {
    image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     {VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, &transfer},
                     context);
    // The host wrote the pixels, into memory that may have been anything
    // the host took back after a wait (a read-back's, written by a copy):
    // the copy reads after the host's writes.
    block.stage = VK_PIPELINE_STAGE_2_HOST_BIT;
    block.access = VK_ACCESS_2_HOST_WRITE_BIT;
    block.barrier({VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, &transfer},
                  context);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, depth};
    if (context.current) {
      vkCmdCopyBufferToImage(context.current, staging, image.image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    // The block goes back to its pool once the GPU has passed the copy, and
    // the host fills it again: the copy's read comes first.
    block.barrier({VK_ACCESS_2_HOST_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT, &transfer}, context);
    image.readers = readers;
    image.transitionForPrograms(rendererDevice.graphicsQueue, context);
    holder.width = width;
    holder.height = height;
  }
  // The staging buffer goes with the submission, also after a failure, so
  // that the context's command buffer and pool come back as well.
  handOverStagingBlock(imageStagingPool, block, context);
  block = {};
  staging = VK_NULL_HANDLE;
  allocation = nullptr;
  mapped = nullptr;
  if (!queueSubmission(context).queue) releaseUnsubmitted(context.keepAlive);
  return code == 0 ? 0 : code + 15;
}

}  // namespace qh
