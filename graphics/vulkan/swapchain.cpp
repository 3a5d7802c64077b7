/*
 * Builds the swapchain for the window and takes one of its images at a time through a frame.
 * makeSwapchain does the building with the help of the pure choose functions; createSwapchain and
 * recreateSwapchain wrap it with the handling of the old swapchain. A frame acquires an image for
 * its slot, records one of the two takes and later the hand-over to present, submits, presents,
 * and then runs the size check, which may rebuild. The steps meet in swapchainState: acquiredImage
 * picks the record and the render-done semaphore for the rest of the frame, so a rebuild has to
 * wait until the present has been queued.
 */
#include "graphics/vulkan/swapchain.h"

#include <algorithm>
#include <mutex>

#include "core/engine_requests.h"
#include "core/game_resolution.h"
#include "core/log.h"
#include "core/window.h"
#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

SwapchainState swapchainState;

namespace {

// As the surface's current width, this value means that the surface has no size of its own and
// takes the swapchain's.
constexpr std::uint32_t kAnySize = 0xFFFFFFFF;

// Packs width into the low half and height into the high half, so that an extent compares with the
// window's pixel-size word as one number: 1920 x 1080 gives 0x0000043800000780. The height is
// widened before the shift, as shifting a 32-bit value by 32 is undefined.
std::uint64_t sizeWordOf(VkExtent2D extent) {
  return static_cast<std::uint64_t>(extent.width) |
         (static_cast<std::uint64_t>(extent.height) << 32);
}

// The drawable size is the swapchain's and the pixel size the window's; they differ when the
// surface dictates or clamps the extent. The game size follows the drawable, and keeps its value
// while followsWindow is off.
void recordWantedSizes(VkExtent2D drawable, std::uint32_t pixelWidth, std::uint32_t pixelHeight) {
  GameResolutionState& wanted = wantedGameResolution();
  wanted.drawableWidth = drawable.width;
  wanted.drawableHeight = drawable.height;
  wanted.pixelWidth = pixelWidth;
  wanted.pixelHeight = pixelHeight;
  if (wanted.followsWindow) {
    wanted.gameWidth = drawable.width;
    wanted.gameHeight = drawable.height;
  }
}

void setScreenSize(VkExtent2D extent) {
  screenTarget.flipsRows = 1;
  screenTarget.setExtent(extent.width, extent.height);
  // Added once, so that a rebuild neither piles up clear values nor overwrites one already set.
  if (screenTarget.clearValues.empty()) screenTarget.clearValues.push_back(VkClearValue{});
}

// Each record goes now when unused, else with the retirement of its last use.
void releaseImageRecords() {
  for (GpuImage* image : swapchainState.images) image->release();
  swapchainState.images.clear();
}

// Wraps the new swapchain's images in records, in the order the driver lists them, because
// acquiredImage indexes this list. On failure the records made so far stay in the list, and the
// caller's destroySwapchain releases them.
bool makeImageRecords() {
  VkDevice device = rendererDevice.device;
  std::vector<VkImage> handles;
  if (!enumerateAll(handles, [&](std::uint32_t* count, VkImage* out) {
        return vkGetSwapchainImagesKHR(device, swapchainState.swapchain, count, out);
      }))
    return false;
  for (VkImage handle : handles) {
    GpuImage* record = gpuTestSwitches.failImageRecordAllocation ? nullptr : allocateGpuImage();
    if (!record) return false;
    record->image = handle;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = handle;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = surfaceFormat.format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device, &info, nullptr, &record->view) != VK_SUCCESS) {
      // The failed record is not in the list yet, so releasing the list would miss it and it is
      // destroyed here. Its view is nulled first because a failed creation leaves no valid handle.
      record->view = VK_NULL_HANDLE;
      record->destroy();
      return false;
    }
    swapchainState.images.push_back(record);
  }
  std::vector<VkSemaphore>& done = swapchainState.renderDoneSemaphores;
  // One semaphore per image and not per frame slot: a present may still be waiting on it after the
  // slot's submission has finished, and only acquiring the same image again shows that the wait is
  // over. Going from 3 images to 4 adds one, and going back to 3 keeps all 4.
  while (done.size() < swapchainState.images.size()) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (vkCreateSemaphore(device, &info, nullptr, &semaphore) != VK_SUCCESS) return false;
    done.push_back(semaphore);
  }
  return true;
}

std::int32_t makeSwapchain(VkSwapchainKHR old) {
  SwapchainState& state = swapchainState;
  VkSurfaceCapabilitiesKHR capabilities{};
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(rendererDevice.physicalDevice, rendererSurface,
                                                &capabilities) != VK_SUCCESS)
    return kSwapchainNoCapabilities;
  const std::uint64_t word = windowPixelSizeWord();
  // Stored before the early return for a zero size, so the check after present compares with the
  // word this attempt used, whether or not it made a swapchain.
  state.sizeSeen = word;
  const VkExtent2D extent = chooseSwapchainExtent(capabilities, word);
  if (extent.width == 0 || extent.height == 0) return kSwapchainZeroSize;

  // The wanted sizes and the screen target change before the creation call, so they hold the new
  // size even when that call fails.
  recordWantedSizes(extent, pixelWidthOf(word), pixelHeightOf(word));
  setScreenSize(extent);
  state.extent = extent;
  state.renderArea = {{0, 0}, extent};

  const SwapchainSharing sharing =
      chooseSwapchainSharing(*rendererDevice.graphicsQueue, *rendererDevice.presentQueue);
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = rendererSurface;
  // The test switch can raise the floor above 3 but not lower it; the surface's maximum still wins
  // over both.
  info.minImageCount =
      chooseSwapchainImageCount(capabilities, std::max(3u, gpuTestSwitches.swapchainImageFloor));
  info.imageFormat = surfaceFormat.format;
  info.imageColorSpace = surfaceFormat.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // Transfers where the surface allows them: a frame may be a copy alone.
  state.takesTransfers = (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) != 0;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (state.takesTransfers ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0);
  info.imageSharingMode = sharing.mode;
  info.queueFamilyIndexCount = sharing.familyCount;
  info.pQueueFamilyIndices = sharing.familyCount ? sharing.families.data() : nullptr;
  info.preTransform = capabilities.currentTransform;
  info.compositeAlpha = chooseCompositeAlpha(capabilities);
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old;
  if (vkCreateSwapchainKHR(rendererDevice.device, &info, nullptr, &state.swapchain) != VK_SUCCESS) {
    state.swapchain = VK_NULL_HANDLE;
    return kSwapchainCreateFailed;
  }
  if (!makeImageRecords()) {
    // The old swapchain is held by createSwapchain alone at this point, so this destroys the new
    // one and its records.
    destroySwapchain();
    return kSwapchainImageFailed;
  }
  return kSwapchainMade;
}

}  // namespace

VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities,
                                 std::uint64_t pixelSizeWord) {
  if (capabilities.currentExtent.width != kAnySize) return capabilities.currentExtent;
  return {
      std::clamp(pixelWidthOf(pixelSizeWord), capabilities.minImageExtent.width,
                 std::max(capabilities.minImageExtent.width, capabilities.maxImageExtent.width)),
      std::clamp(pixelHeightOf(pixelSizeWord), capabilities.minImageExtent.height,
                 std::max(capabilities.minImageExtent.height, capabilities.maxImageExtent.height))};
}

// The maximum is applied last and so beats the floor: a minimum of 2 and a floor of 3 give 3, but
// 2 when the maximum is 2. A maximum of 0 means that the surface sets no limit.
std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities,
                                        std::uint32_t floor) {
  std::uint32_t count = std::max(capabilities.minImageCount, floor);
  if (capabilities.maxImageCount != 0) count = std::min(count, capabilities.maxImageCount);
  return count;
}

VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(const VkSurfaceCapabilitiesKHR& capabilities) {
  for (VkCompositeAlphaFlagBitsKHR mode :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
        VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (capabilities.supportedCompositeAlpha & mode) return mode;
  }
  // Reached when none of the three modes above is offered. A surface supports at least one mode,
  // which leaves this one.
  return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
}

SwapchainSharing chooseSwapchainSharing(const GpuQueue& graphics, const GpuQueue& present) {
  if (&graphics == &present) return {};
  // Concurrent sharing lets both families use the images without ownership transfers between them.
  return {VK_SHARING_MODE_CONCURRENT, 2, {graphics.family, present.family}};
}

// The handle is moved out of the state first, so each failure path of makeSwapchain leaves it
// null. The old swapchain is destroyed whatever the result, since passing it as oldSwapchain
// retires it even if the creation fails. Its image records must be gone by then, as their views
// refer to its images.
std::int32_t createSwapchain() {
  const VkSwapchainKHR old = swapchainState.swapchain;
  swapchainState.swapchain = VK_NULL_HANDLE;
  const std::int32_t result = makeSwapchain(old);
  if (old) vkDestroySwapchainKHR(rendererDevice.device, old, nullptr);
  return result;
}

std::int32_t recreateSwapchain() {
  if (swapchainState.swapchain) {
    {
      // Waiting for the device counts as using all its queues, so no other thread may submit or
      // present meanwhile. The lock ends with this block, before the records are released.
      std::lock_guard lock(queueMutex);
      if (vkDeviceWaitIdle(rendererDevice.device) == VK_ERROR_DEVICE_LOST) reportGpuDeviceLost();
    }
    releaseImageRecords();
  }
  return createSwapchain();
}

void destroySwapchain() {
  if (!swapchainState.swapchain) return;
  releaseImageRecords();
  vkDestroySwapchainKHR(rendererDevice.device, swapchainState.swapchain, nullptr);
  swapchainState.swapchain = VK_NULL_HANDLE;
}

// A failure leaves the semaphores made before it in place and the rest null, a state
// destroySwapchainSemaphores can clean up.
bool createAcquireSemaphores() {
  if (gpuTestSwitches.failAcquireSemaphores) return false;
  for (VkSemaphore& semaphore : swapchainState.acquireSemaphores) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateSemaphore(rendererDevice.device, &info, nullptr, &semaphore) != VK_SUCCESS) {
      semaphore = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

// With no swapchain to ask yet, the window's size stands in for the drawable size until
// makeSwapchain records the real extent.
void setInitialWindowSize(std::uint32_t width, std::uint32_t height) {
  recordWantedSizes({width, height}, width, height);
}

// The GPU and the present engine must be done with the semaphores. Acquire semaphores may be null
// after a partial bring-up, while render-done ones are stored only once created and need no test.
void destroySwapchainSemaphores() {
  VkDevice device = rendererDevice.device;
  for (VkSemaphore& semaphore : swapchainState.acquireSemaphores) {
    if (semaphore) vkDestroySemaphore(device, semaphore, nullptr);
    semaphore = VK_NULL_HANDLE;
  }
  for (VkSemaphore semaphore : swapchainState.renderDoneSemaphores)
    vkDestroySemaphore(device, semaphore, nullptr);
  swapchainState.renderDoneSemaphores.clear();
  // The queues these name go with the device.
  swapchainState.submissions = {};
}

// Needs an existing swapchain and a slot whose acquire semaphore has no signal or wait pending.
// The result goes back unhandled; acquiredImage is meaningful only after success or a suboptimal
// result.
VkResult acquireSwapchainImage(std::uint32_t slot) {
  return vkAcquireNextImageKHR(rendererDevice.device, swapchainState.swapchain, UINT64_MAX,
                               swapchainState.acquireSemaphores[slot], VK_NULL_HANDLE,
                               &swapchainState.acquiredImage);
}

GpuImage& acquiredSwapchainImage() { return *swapchainState.images[swapchainState.acquiredImage]; }

VkSemaphore acquiredRenderDoneSemaphore() {
  return swapchainState.renderDoneSemaphores[swapchainState.acquiredImage];
}

void takeAcquiredImage(RecordingContext& context) {
  GpuImage& image = acquiredSwapchainImage();
  // Whatever it remembers, the image comes back through the semaphore: the
  // barrier starts at the stage that waits for it.
  image.stage = kSwapchainImageStage;
  // No earlier access has to be made available: the semaphore's wait already covers what came
  // before.
  image.access = 0;
  image.transition(
      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
      {VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, kSwapchainImageStage, rendererDevice.graphicsQueue},
      context);
}

void takeAcquiredImageForTransfers(RecordingContext& context) {
  GpuImage& image = acquiredSwapchainImage();
  image.stage = kSwapchainImageStage;
  image.access = 0;
  // An undefined old layout is valid whatever layout the image is really in, and lets the driver
  // drop the old pixels.
  image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  image.transition(
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
      {VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT,
       rendererDevice.graphicsQueue},
      context);
}

void handAcquiredImageToPresent(RecordingContext& context) {
  // The present engine's read needs no access of ours, only the signal
  // after the barrier: it ends at the stage the signal waits for.
  acquiredSwapchainImage().transition(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                      {0, kSwapchainImageStage, rendererDevice.graphicsQueue},
                                      context);
}

// Must come after the hand-over to present is recorded and before presentSwapchainImage, which
// waits on the semaphore signalled here. The queue and value kept for the slot identify the
// submission to wait for before the slot is used again.
SubmissionResult submitSwapchainFrame(RecordingContext& context, std::uint32_t slot) {
  const SubmissionResult submitted =
      queueSubmission(context, {swapchainState.acquireSemaphores[slot], kSwapchainImageStage},
                      {acquiredRenderDoneSemaphore(), kSwapchainImageStage});
  swapchainState.submissions[slot] = {submitted.queue, submitted.value};
  return submitted;
}

VkResult presentSwapchainImage() {
  VkSemaphore wait = acquiredRenderDoneSemaphore();
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &wait;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchainState.swapchain;
  info.pImageIndices = &swapchainState.acquiredImage;
  // Presenting needs the queue to itself, and the present queue may be the very one that
  // submissions use.
  std::lock_guard lock(queueMutex);
  return vkQueuePresentKHR(rendererDevice.presentQueue->queue, &info);
}

// True means that the frame loop may go on, not that a swapchain exists: the result of the rebuild
// is not passed on.
bool checkSwapchainAfterPresent(VkResult presentResult) {
  SwapchainState& state = swapchainState;
  const std::uint64_t word = windowPixelSizeWord();
  if (presentResult == VK_ERROR_OUT_OF_DATE_KHR || presentResult == VK_SUBOPTIMAL_KHR ||
      (word != state.sizeSeen && word != sizeWordOf(state.extent))) {
    recreateSwapchain();
    return true;
  }
  if (presentResult != VK_SUCCESS) {
    logError("panic E");
    stopGame();
    return false;
  }
  // Here the word is new but matches the extent, so the swapchain already has this size and only
  // the wanted sizes need updating.
  if (word != state.sizeSeen) {
    state.sizeSeen = word;
    const std::uint32_t width = pixelWidthOf(word);
    const std::uint32_t height = pixelHeightOf(word);
    if (width != 0 && height != 0) recordWantedSizes({width, height}, width, height);
  }
  return true;
}

}  // namespace qh
