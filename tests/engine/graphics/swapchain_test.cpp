// Shows windows on the display (its tests hold the display's lock).
// The swapchain on this machine's driver: bring-up, cleared frames read back
// from the X screen, resizes, the image-count floor, failures injected into
// its creation, and images still in flight when it is remade.
#include "graphics/vulkan/swapchain.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_requests.h"
#include "core/frame_loop.h"
#include "core/game_resolution.h"
#include "core/window.h"
#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/canvas_formats.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/root_screenshot.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::CapturedOutput;
using test::RendererSession;
using test::ScopedVolkPointer;

// Packs a size as the swapchain state keeps it, width in the low 32 bits and height in the high
// ones: 320x180 is 180 * 2^32 + 320. The height is widened first, since shifting a 32-bit value by
// 32 is undefined.
constexpr std::uint64_t sizeWord(std::uint32_t width, std::uint32_t height) {
  return width | (std::uint64_t{height} << 32);
}

// One frame as the frame drawing makes it, with nothing drawn but the clear.
VkResult presentClear(VkClearColorValue colour, std::uint32_t slot) {
  // Any result but VK_SUCCESS ends the frame before a command is recorded, and the caller gets it
  // in place of the present's result.
  if (VkResult acquired = acquireSwapchainImage(slot); acquired != VK_SUCCESS) return acquired;
  GpuImage& image = acquiredSwapchainImage();
  RecordingContext& context = screenRecordingContext();
  // Has to come before rendering begins, as the attachment below names the colour attachment
  // layout and the image must be in it by then.
  takeAcquiredImage(context);
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = image.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // The load operation does all the work: the clear happens as rendering begins and the store
  // keeps it, so no draw is needed between begin and end.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.clearValue.color = colour;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = swapchainState.renderArea;
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  vkCmdBeginRendering(context.current, &rendering);
  vkCmdEndRendering(context.current);
  // Comes after the end of rendering, because an image cannot change its layout inside a rendering
  // pass that uses it.
  handAcquiredImageToPresent(context);
  submitSwapchainFrame(context, slot);
  test::reclaim();
  return presentSwapchainImage();
}

// Presents the colour until the screen shows it over a whole window-sized
// rectangle (the window system may show a present a little later).
Screenshot::Area presentedArea(VkClearColorValue colour, const std::function<bool(Rgb)>& match,
                               std::uint32_t width, std::uint32_t height) {
  Screenshot::Area area;
  // Gives up after 20 frames and returns the last area found, so that the caller's size checks
  // report the mismatch.
  for (std::uint32_t frame = 0; frame < 20; ++frame) {
    const VkResult presented = presentClear(colour, frame % kFramesInFlight);
    // EXPECT and not ASSERT, since gtest's ASSERT can only be used in functions that return void.
    EXPECT_TRUE(presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) << presented;
    // The frame must be finished on the GPU before the screen is captured.
    test::waitForEverything();
    area = takeScreenshot().where(match);
    if (area.count == std::size_t{width} * height) break;
  }
  return area;
}

// The pixel count and the bounds work together: scattered pixels could reach the count and a few
// corner pixels the bounds, but both hold only for a filled rectangle. For 640x480 that is 307200
// pixels between left 40 and right 680. Right and bottom lie one past the last pixel.
void expectWindowSizedRectangle(const Screenshot::Area& area, std::uint32_t width,
                                std::uint32_t height) {
  EXPECT_EQ(area.count, std::size_t{width} * height);
  EXPECT_EQ(area.right - area.left, width);
  EXPECT_EQ(area.bottom - area.top, height);
  EXPECT_EQ(area.left, 40u);
  EXPECT_EQ(area.top, 30u);
}

// Counts destroyed image views and swapchains, passing the calls on.
struct DestroyCounts {
  // Counted by handle, so that a view destroyed twice shows as 2 and a foreign view as an extra
  // entry.
  std::map<VkImageView, int> views;
  int swapchains = 0;
};
// The replacements are plain function pointers that can carry no state, so their counts and the
// real functions are reached through globals. This one is null whenever no CountedDestruction is
// alive.
DestroyCounts* destroyCounts = nullptr;
PFN_vkDestroyImageView realDestroyImageView = nullptr;
PFN_vkDestroySwapchainKHR realDestroySwapchain = nullptr;

void VKAPI_CALL countingDestroyImageView(VkDevice device, VkImageView view,
                                         const VkAllocationCallbacks* allocator) {
  ++destroyCounts->views[view];
  realDestroyImageView(device, view, allocator);
}

void VKAPI_CALL countingDestroySwapchain(VkDevice device, VkSwapchainKHR swapchain,
                                         const VkAllocationCallbacks* allocator) {
  ++destroyCounts->swapchains;
  realDestroySwapchain(device, swapchain, allocator);
}

// Counts destruction for as long as it lives. Only one may exist at a time, because the counts and
// the real functions sit in shared globals.
class CountedDestruction {
 public:
  CountedDestruction()
      : views_(vkDestroyImageView, countingDestroyImageView),
        swapchains_(vkDestroySwapchainKHR, countingDestroySwapchain) {
    // The replacements are already installed here, before the globals they use are set, so nothing
    // may destroy a view or swapchain until this body is done.
    realDestroyImageView = views_.original();
    realDestroySwapchain = swapchains_.original();
    destroyCounts = &counts;
  }
  // This body runs before the members are destroyed, so the counts pointer is cleared while the
  // replacements are still in place.
  ~CountedDestruction() { destroyCounts = nullptr; }
  DestroyCounts counts;

 private:
  ScopedVolkPointer<PFN_vkDestroyImageView> views_;
  ScopedVolkPointer<PFN_vkDestroySwapchainKHR> swapchains_;
};

// Copies the handles out, because the images themselves may be gone once the swapchain is remade.
std::vector<VkImageView> viewsOf(const std::vector<GpuImage*>& images) {
  std::vector<VkImageView> views;
  for (const GpuImage* image : images) views.push_back(image->view);
  return views;
}

TEST(Swapchain, BringUpOnAHiddenWindow) {
  // Captures from before the session starts, so that messages of the bring-up are included.
  CapturedOutput output;
  RendererSession session;
  ASSERT_EQ(session.error, "");
  EXPECT_EQ(output.text().find("Non-standard display format"), std::string::npos);
  EXPECT_EQ(surfaceFormat.format, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_EQ(surfaceFormat.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
  const SwapchainState& state = swapchainState;
  ASSERT_NE(state.swapchain, VK_NULL_HANDLE);
  // There is one render-done semaphore for each image, whereas acquire semaphores are picked by
  // the frame slot.
  EXPECT_EQ(state.images.size(), 3u);
  EXPECT_EQ(state.renderDoneSemaphores.size(), 3u);
  for (VkSemaphore semaphore : state.acquireSemaphores) EXPECT_NE(semaphore, VK_NULL_HANDLE);
  EXPECT_EQ(state.extent.width, 320u);
  EXPECT_EQ(state.extent.height, 180u);
  EXPECT_EQ(state.renderArea.extent.width, 320u);
  EXPECT_EQ(state.sizeSeen, sizeWord(320, 180));
  for (const GpuImage* image : state.images) {
    EXPECT_NE(image->view, VK_NULL_HANDLE);
    // The memory of these images belongs to the swapchain, so they have no allocation of their own
    // to free.
    EXPECT_EQ(image->allocation, nullptr);
  }

  // The window's top row is the swapchain image's first: the screen turns
  // its rows over so that target y grows upward, as on a shown canvas.
  const VkViewport& viewport = screenTarget.viewport;
  EXPECT_TRUE(screenTarget.flipsRows);
  EXPECT_EQ(viewport.x, 0.0f);
  EXPECT_EQ(viewport.y, 0.0f);
  EXPECT_EQ(viewport.width, 320.0f);
  EXPECT_EQ(viewport.height, 180.0f);
  EXPECT_EQ(viewport.minDepth, 0.0f);
  EXPECT_EQ(viewport.maxDepth, 1.0f);
  // Clip space is 2 units wide and high, so one pixel is 2 / 320 = 0.00625 across. The vertical
  // scale is negative because of the row flip.
  EXPECT_DOUBLE_EQ(screenTarget.coordinateScale[0], 0.00625);
  EXPECT_DOUBLE_EQ(screenTarget.coordinateScale[1], -2.0 / 180);
  EXPECT_EQ(screenTarget.width, 320u);
  EXPECT_EQ(screenTarget.height, 180u);
  ASSERT_FALSE(screenTarget.clearValues.empty());
  for (float channel : screenTarget.clearValues[0].color.float32) EXPECT_EQ(channel, 0.0f);

  const GameResolutionState& wanted = wantedGameResolution();
  EXPECT_EQ(wanted.drawableWidth, 320u);
  EXPECT_EQ(wanted.drawableHeight, 180u);
  EXPECT_EQ(wanted.pixelWidth, 320u);
  EXPECT_EQ(wanted.pixelHeight, 180u);
  EXPECT_EQ(wanted.gameWidth, 320u);
  EXPECT_EQ(wanted.gameHeight, 180u);
  EXPECT_TRUE(wanted.followsWindow);
  EXPECT_EQ(windowPixelSizeWord(), sizeWord(320, 180));
}

TEST(Swapchain, AcquireSemaphoreFailureIsADisplayError) {
  // Set before the session is made, since its constructor runs the bring-up that has to fail.
  gpuTestSwitches.failAcquireSemaphores = true;
  RendererSession session;
  EXPECT_EQ(session.error, "Display error");
  EXPECT_EQ(swapchainState.swapchain, VK_NULL_HANDLE);
}

TEST(Swapchain, ClearedFramesReachTheScreenAndFollowAResize) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  SDL_ShowWindow(session.window());
  ASSERT_TRUE(test::resizeShownWindow(session.window(), 640, 480));
  ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
  ASSERT_EQ(swapchainState.extent.width, 640u);

  auto red = [](Rgb p) { return p.r == 255 && p.g == 0 && p.b == 0; };
  expectWindowSizedRectangle(presentedArea({{1, 0, 0, 1}}, red, 640, 480), 640, 480);
  // 0.5 in linear light is 0.7354 in sRGB: 187.5 of 255.
  auto grey = [](Rgb p) { return p.r == p.g && p.g == p.b && (p.r == 187 || p.r == 188); };
  expectWindowSizedRectangle(presentedArea({{0.5f, 0.5f, 0.5f, 1}}, grey, 640, 480), 640, 480);

  ASSERT_TRUE(test::resizeShownWindow(session.window(), 800, 600));
  const std::vector<VkImageView> oldViews = viewsOf(swapchainState.images);
  {
    CountedDestruction destruction;
    ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
    test::reclaim();
    for (VkImageView view : oldViews) EXPECT_EQ(destruction.counts.views[view], 1);
    // The loop above has already looked up every old view, so a larger map here means that some
    // other view was destroyed as well.
    EXPECT_EQ(destruction.counts.views.size(), oldViews.size());
    EXPECT_EQ(destruction.counts.swapchains, 1);
  }
  EXPECT_EQ(swapchainState.extent.width, 800u);
  EXPECT_EQ(swapchainState.extent.height, 600u);
  EXPECT_EQ(swapchainState.renderDoneSemaphores.size(), 3u);
  EXPECT_EQ(wantedGameResolution().gameWidth, 800u);
  expectWindowSizedRectangle(presentedArea({{1, 0, 0, 1}}, red, 800, 600), 800, 600);
  SDL_SetEventFilter(nullptr, nullptr);
}

TEST(Swapchain, SizeCheckAfterPresent) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  GameResolutionState& wanted = wantedGameResolution();

  // The swapchain already has the window's size: only the seen size and the
  // wanted state follow.
  storeWindowPixelSize(1, 1);
  ASSERT_EQ(recreateSwapchain(), kSwapchainMade);  // the surface still says 320x180
  const VkSwapchainKHR made = swapchainState.swapchain;
  // 7 is a marker that no real size here equals: if it is gone, the check wrote the wanted state,
  // and if it stays, the check left it alone.
  wanted.drawableWidth = wanted.pixelWidth = wanted.gameWidth = 7;
  storeWindowPixelSize(320, 180);
  EXPECT_TRUE(checkSwapchainAfterPresent(VK_SUCCESS));
  EXPECT_EQ(swapchainState.swapchain, made);
  EXPECT_EQ(swapchainState.sizeSeen, sizeWord(320, 180));
  EXPECT_EQ(wanted.drawableWidth, 320u);
  EXPECT_EQ(wanted.pixelWidth, 320u);
  EXPECT_EQ(wanted.gameWidth, 320u);

  // Nothing changed: nothing happens.
  wanted.drawableWidth = 7;
  EXPECT_TRUE(checkSwapchainAfterPresent(VK_SUCCESS));
  EXPECT_EQ(swapchainState.swapchain, made);
  EXPECT_EQ(wanted.drawableWidth, 7u);

  // A suboptimal present, or a size that neither the last check nor the
  // swapchain has, remakes the swapchain.
  EXPECT_TRUE(checkSwapchainAfterPresent(VK_SUBOPTIMAL_KHR));
  EXPECT_NE(swapchainState.swapchain, made);
  const VkSwapchainKHR remade = swapchainState.swapchain;
  // Only the stored size changes, not the window, so this differs from both the seen size and the
  // swapchain's 320x180.
  storeWindowPixelSize(300, 100);
  EXPECT_TRUE(checkSwapchainAfterPresent(VK_SUCCESS));
  EXPECT_NE(swapchainState.swapchain, remade);
  storeWindowPixelSize(320, 180);

  // A failed present stops the game.
  gameRunningFlag().store(1);
  CapturedOutput output;
  EXPECT_FALSE(checkSwapchainAfterPresent(VK_ERROR_SURFACE_LOST_KHR));
  EXPECT_EQ(output.text(), "ERROR: panic E\n");
  EXPECT_EQ(gameRunningFlag().load(), 0);
  // Drops whatever requests the failed present queued, so that none is left over for a later test.
  discardQueuedEngineRequests();
}

// The semaphore list grows with the image count but does not shrink: after 4 images and then 3 it
// still has 4 entries, the last with the same handle. Code that walks the list must not take its
// length for the number of images.
TEST(Swapchain, ImageCountFloorGrowsTheRenderDoneSemaphoresOnly) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  gpuTestSwitches.swapchainImageFloor = 4;
  ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
  EXPECT_EQ(swapchainState.images.size(), 4u);
  EXPECT_EQ(swapchainState.renderDoneSemaphores.size(), 4u);
  const VkSemaphore fourth = swapchainState.renderDoneSemaphores[3];
  gpuTestSwitches.swapchainImageFloor = 0;
  ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
  EXPECT_EQ(swapchainState.images.size(), 3u);
  ASSERT_EQ(swapchainState.renderDoneSemaphores.size(), 4u);
  EXPECT_EQ(swapchainState.renderDoneSemaphores[3], fourth);
}

// Stand-ins that make one step of the creation fail.
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR realSwapchainCapabilities = nullptr;
PFN_vkCreateImageView realSwapchainCreateImageView = nullptr;
// How many more views laterFailedView lets through before it starts to fail.
int viewsBeforeFailure = 0;

// Asks the driver first and changes only the extent, so the other capabilities stay real and the
// zero size alone causes the failure.
VkResult VKAPI_CALL zeroExtentCapabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                                           VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult result = realSwapchainCapabilities(device, surface, capabilities);
  capabilities->currentExtent = {0, 0};
  return result;
}
VkResult VKAPI_CALL failedCapabilities(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR*) {
  return VK_ERROR_SURFACE_LOST_KHR;
}
VkResult VKAPI_CALL failedSwapchain(VkDevice, const VkSwapchainCreateInfoKHR*,
                                    const VkAllocationCallbacks*, VkSwapchainKHR*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL laterFailedView(VkDevice device, const VkImageViewCreateInfo* info,
                                    const VkAllocationCallbacks* allocator, VkImageView* view) {
  // With a start value of 2, the first two calls see 2 and 1 and pass through. The third sees 0
  // and fails, as does each call after it, since the count goes on below zero.
  if (viewsBeforeFailure-- <= 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return realSwapchainCreateImageView(device, info, allocator, view);
}
VkResult VKAPI_CALL failedSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                    const VkAllocationCallbacks*, VkSemaphore*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Breaks the creation at one step after another and checks what is left. Failures up to the
// swapchain call destroy just the old swapchain; later ones destroy the new one too, with the
// views made so far. Old views go exactly once in each case.
TEST(Swapchain, FailedCreationLeavesNoSwapchain) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  realSwapchainCapabilities = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  realSwapchainCreateImageView = vkCreateImageView;
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::int32_t result;
    int swapchainsDestroyed;  // the old one, and the new one past step 11
    int newViewsDestroyed;
  };
  // Held out here so that a replacement outlives the lambda installing it and can be removed right
  // after the failing call. The lambdas capture these by reference, so they have to be declared
  // before the table.
  std::unique_ptr<ScopedVolkPointer<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>> capabilities;
  std::unique_ptr<ScopedVolkPointer<PFN_vkCreateSwapchainKHR>> swapchains;
  std::unique_ptr<ScopedVolkPointer<PFN_vkCreateImageView>> views;
  std::unique_ptr<ScopedVolkPointer<PFN_vkCreateSemaphore>> semaphores;
  const Case cases[] = {
      {"zero extent",
       [&] {
         capabilities.reset(new ScopedVolkPointer(vkGetPhysicalDeviceSurfaceCapabilitiesKHR,
                                                  zeroExtentCapabilities));
       },
       kSwapchainZeroSize, 1, 0},
      {"capabilities",
       [&] {
         capabilities.reset(
             new ScopedVolkPointer(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, failedCapabilities));
       },
       kSwapchainNoCapabilities, 1, 0},
      {"swapchain",
       [&] { swapchains.reset(new ScopedVolkPointer(vkCreateSwapchainKHR, failedSwapchain)); },
       kSwapchainCreateFailed, 1, 0},
      {"image record", [] { gpuTestSwitches.failImageRecordAllocation = true; },
       kSwapchainImageFailed, 2, 0},
      {"third view",
       [&] {
         viewsBeforeFailure = 2;
         views.reset(new ScopedVolkPointer(vkCreateImageView, laterFailedView));
       },
       kSwapchainImageFailed, 2, 2},
      {"render-done semaphore",
       [&] {
         // Three render-done semaphores already exist, so a floor of 4 is needed for one more to
         // be created and fail. All four new views have been made by then, hence the 4 below.
         gpuTestSwitches.swapchainImageFloor = 4;
         semaphores.reset(new ScopedVolkPointer(vkCreateSemaphore, failedSemaphore));
       },
       kSwapchainImageFailed, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left no swapchain, so each one starts by making a good one whose views can
    // be followed.
    ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
    const std::vector<VkImageView> oldViews = viewsOf(swapchainState.images);
    GameResolutionState& wanted = wantedGameResolution();
    wanted.drawableWidth = 7;
    CapturedOutput output;
    {
      CountedDestruction destruction;
      c.inject();
      EXPECT_EQ(recreateSwapchain(), c.result);
      // The replacements and switches are undone at once, so that the next case's first creation
      // runs on the real functions.
      capabilities.reset();
      swapchains.reset();
      views.reset();
      semaphores.reset();
      gpuTestSwitches.failImageRecordAllocation = false;
      gpuTestSwitches.swapchainImageFloor = 0;
      EXPECT_EQ(destruction.counts.swapchains, c.swapchainsDestroyed);
      for (VkImageView view : oldViews) EXPECT_EQ(destruction.counts.views[view], 1);
      // Distinct views destroyed, old and new: 3 + 2 = 5 when the third view fails and 3 + 4 = 7
      // when the semaphore does.
      EXPECT_EQ(destruction.counts.views.size(), oldViews.size() + c.newViewsDestroyed);
    }
    EXPECT_EQ(swapchainState.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(swapchainState.images.empty());
    // A failed creation prints nothing; its return value is the only report.
    EXPECT_EQ(output.text(), "");
    // Results below kSwapchainCreateFailed come from steps ahead of the update of the wanted
    // sizes, so the marker must survive them. Nothing is claimed for the later steps.
    if (c.result < kSwapchainCreateFailed) {
      EXPECT_EQ(wanted.drawableWidth, 7u);
    }
    // Render-done semaphores are kept through a failed creation, and the fourth that could not be
    // made leaves no entry behind.
    EXPECT_EQ(swapchainState.renderDoneSemaphores.size(), 3u);
  }
  EXPECT_EQ(recreateSwapchain(), kSwapchainMade);  // from no swapchain at all
  EXPECT_EQ(swapchainState.images.size(), 3u);
}

// An image that a queued submission still uses must keep its view when the swapchain is remade,
// and lose it once that submission retires. The last part ends the session while images of two
// swapchains are held this way.
TEST(Swapchain, ImagesInFlightOutliveTheirSwapchainUntilRetired) {
  RendererSession session;
  ASSERT_EQ(session.error, "");
  // Holds an image in an entry that nothing retires yet (an empty batch,
  // left queued: an image never acquired must not be recorded on).
  auto holdInFlight = [](GpuImage& image) {
    RecordingContext context;
    context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
    EXPECT_TRUE(image.use(context));
    queueSubmission(context);
  };
  GpuImage& held = *swapchainState.images[1];
  const VkImageView heldView = held.view;
  const std::vector<VkImageView> oldViews = viewsOf(swapchainState.images);
  holdInFlight(held);
  {
    CountedDestruction destruction;
    ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
    // Uses count and not operator[], which would add an entry for the held view and spoil the size
    // check on the next line.
    EXPECT_EQ(destruction.counts.views.count(heldView), 0u);
    EXPECT_EQ(destruction.counts.views.size(), oldViews.size() - 1);
    // Finishing and retiring the submission releases the last use of the held image, and its view
    // is destroyed then, exactly once.
    test::waitForEverything();
    EXPECT_EQ(destruction.counts.views[heldView], 1);
  }
  // Teardown with an image of the current swapchain in flight and an older
  // one released: the session's end finds nothing left over.
  holdInFlight(*swapchainState.images[0]);
  gpuTestSwitches.swapchainImageFloor = 4;
  ASSERT_EQ(recreateSwapchain(), kSwapchainMade);
  // The fourth image exists only because of the raised floor. Its submission is left for the
  // session's teardown to wait for and retire.
  holdInFlight(*swapchainState.images[3]);
}

}  // namespace
}  // namespace qh
