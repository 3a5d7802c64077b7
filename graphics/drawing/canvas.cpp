/*
 * Builds and frees the images behind a canvas target. initCanvas checks the description, sets up
 * the target's slots and clear values, then makes the images slot by slot, recording their first
 * layout changes and the clear into the target's own context, which is submitted once at the end.
 * makeCanvasTarget puts heap allocation around it, and freeCanvasTarget takes such a target down
 * again. Images go into the target's lists as soon as they exist, so a failure halfway can be
 * undone through the target.
 */
#include "graphics/drawing/canvas.h"

#include <new>

#include "core/log.h"
#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

// A new image record with its image made, or null (nothing left behind).
GpuImage* makeImage(const CanvasDesc& desc, VkFormat format, VkImageUsageFlags usage,
                    RecordingContext& context) {
  GpuImage* image = gpuTestSwitches.failImageRecordAllocation ? nullptr : allocateGpuImage();
  if (!image) return nullptr;
  if (createGpuImage({desc.width, desc.height, 1}, format,
                     static_cast<VkSampleCountFlagBits>(desc.sampleCount), usage, *image, context,
                     desc.memoryPriority) != 0) {
    image->destroy();
    return nullptr;
  }
  return image;
}

// The image must have been made with transfer-destination usage, which initCanvas adds for the
// finished slot. It ends in the state programs read from, so the canvas can be drawn before its
// first pass.
void clearToColour(GpuImage& image, const VkClearValue& clear, RecordingContext& context) {
  image.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   onGraphics(VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_CLEAR_BIT),
                   context);
  // Without a command buffer there is nothing to record the clear into, so it is skipped.
  if (context.current) {
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(context.current, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         &clear.color, 1, &range);
  }
  image.transitionForPrograms(rendererDevice.graphicsQueue, context);
}

}  // namespace

bool canvasDescAcceptable(const CanvasDesc& desc) {
  const std::uint32_t largest = rendererDevice.properties.properties.limits.maxImageDimension2D;
  if (desc.width < 1 || desc.height < 1 || desc.width > largest || desc.height > largest)
    return false;
  // The index is range-checked here because the next statement uses it to index
  // canvasFormatSupport.
  if (desc.formatIndex < 0 || desc.formatIndex >= kCanvasFormatCount || desc.frameSlots == 0)
    return false;
  const CanvasFormatSupport& support =
      canvasFormatSupport[static_cast<std::size_t>(desc.formatIndex)];
  // Transfer destination is required because a new canvas has its finished slot cleared by a
  // transfer command.
  if (!support.colourAttachment || !support.sampled || !support.transferDestination) return false;
  return !isDepthCanvasFormat(desc.formatIndex) ||
         rendererDevice.depthFormat != VK_FORMAT_UNDEFINED;
}

int initCanvas(const CanvasDesc& desc, RenderTarget& target) {
  if (!canvasDescAcceptable(desc)) return kCanvasFailed;
  target.init(desc.formatIndex, desc.frameSlots);
  target.setExtent(desc.width, desc.height);
  target.clearValues = desc.clearValues;
  // clearValues[0] is read below for the clear, so an empty list gets one zeroed value, which is
  // transparent black.
  if (target.clearValues.empty()) target.clearValues.resize(1);
  const bool depth = isDepthCanvasFormat(desc.formatIndex);
  // A depth canvas needs a second clear value: a list of only {colour} becomes {colour, depth 1.0
  // and stencil 0}, while a depth value given by the caller is kept.
  if (depth && target.clearValues.size() == 1) {
    VkClearValue depthClear{};
    depthClear.depthStencil = {1.0f, 0};
    target.clearValues.push_back(depthClear);
  }

  RecordingContext& context = *target.context;
  const VkFormat format = canvasFormatToVkFormat(desc.formatIndex);
  const std::uint32_t finished = target.finishedIndex;
  // Storage use where the format allows it: programs may bind the canvas as
  // one of their canvases.
  const VkImageUsageFlags storage =
      canvasFormatSupport[static_cast<std::size_t>(desc.formatIndex)].storage
          ? VK_IMAGE_USAGE_STORAGE_BIT
          : 0;
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                  storage | desc.extraColourUsage |
                                  gpuTestSwitches.extraCanvasImageUsage;
  bool made = true;
  for (std::uint32_t i = 0; made && i < target.frameCount; ++i) {
    // Only the finished slot is cleared here, so only its image gets the transfer usage: with two
    // frames and finishedIndex 1, image 1 has it added and image 0 does not.
    GpuImage* colour = makeImage(
        desc, format, usage | (i == finished ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0), context);
    if (!colour) {
      made = false;
      break;
    }
    // Stored before the depth image is tried, so that if that one fails the colour image is
    // already in the target for the cleanup below.
    target.colourImages.push_back(colour);
    if (i == finished) clearToColour(*colour, target.clearValues[0], context);
    if (depth) {
      GpuImage* depthImage = makeImage(desc, rendererDevice.depthFormat,
                                       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, context);
      if (!depthImage) {
        made = false;
        break;
      }
      target.depthImages.push_back(depthImage);
      depthImage->transition(VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                             onGraphics(VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                                        VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT),
                             context);
    }
  }
  // The target is released before it is destroyed, the same order as in freeCanvasTarget; nothing
  // recorded so far is submitted.
  if (!made) {
    target.release();
    target.destroy();
    return kCanvasFailed;
  }
  queueSubmission(context);
  return kCanvasMade;
}

RenderTarget* makeCanvasTarget(const CanvasDesc& desc) {
  auto* target = new (std::nothrow) RenderTarget;
  if (!target) {
    logError("OOM");
    return nullptr;
  }
  // A failed initCanvas leaves no images in the target, so only the record itself is deleted.
  if (initCanvas(desc, *target) != kCanvasMade) {
    delete target;
    return nullptr;
  }
  return target;
}

void freeCanvasTarget(RenderTarget* target) {
  if (!target) return;
  target->release();
  target->destroy();
  delete target;
}

// The bounds check gives null for a target that has no image in its finished slot, such as one
// whose images were not made yet.
GpuImage* canvasImage(const RenderTarget& target) {
  return target.finishedIndex < target.colourImages.size()
             ? target.colourImages[target.finishedIndex]
             : nullptr;
}

}  // namespace qh
