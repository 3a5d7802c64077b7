// Shows windows on the display (its tests hold the display's lock).
// The draw step when the acquire finds the swapchain out of date and it
// cannot be made again (the window minimised meanwhile): the frame is not
// drawn, so its draw hooks do not run, also for a game at its own
// resolution, whose canvas needs no swapchain image; the next frame makes
// the swapchain and shows what its hooks draw.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/frame_loop.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/vulkan/swapchain.h"
#include "tests/engine/graphics/shown_screen_session.h"
#include "tests/engine/graphics/shown_window.h"
#include "tests/support/root_screenshot.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::ScopedVolkPointer;

constexpr int kLeft = 40, kTop = 30, kFrameWidth = 128, kFrameHeight = 96;

VkResult VKAPI_CALL outOfDateAcquire(VkDevice, VkSwapchainKHR, std::uint64_t, VkSemaphore, VkFence,
                                     std::uint32_t*) {
  return VK_ERROR_OUT_OF_DATE_KHR;
}

PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR realFrameCapabilities = nullptr;
VkResult VKAPI_CALL minimisedCapabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                                          VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult result = realFrameCapabilities(device, surface, capabilities);
  capabilities->currentExtent = {0, 0};
  return result;
}

class FrameDrawing : public test::ShownScreenSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    resourceGlobal("Solid2D", "Material", "*Solid2D");
    ASSERT_NO_FATAL_FAILURE(showScreen(kFrameWidth, kFrameHeight));
    hooks.addDrawHook({drawWhite, 0});
    hooks.sort();
    drawing = this;
  }
  void TearDown() override {
    drawing = nullptr;
    endScreen();
    DrawSession::TearDown();
  }

  // Fills the target the game sees as the screen.
  static void drawWhite() {
    ++drawing->drawHookRuns;
    drawing->hookResult =
        drawing->run("setMaterial(Solid2D) drawRectangle(0, 0, getGameWidth(), getGameHeight())");
  }

  // White window pixels on the X screen.
  static std::size_t whiteInTheWindow() {
    const Screenshot shot = takeScreenshot();
    std::size_t white = 0;
    for (int y = kTop; y < kTop + kFrameHeight && static_cast<std::uint32_t>(y) < shot.height; ++y)
      for (int x = kLeft; x < kLeft + kFrameWidth && static_cast<std::uint32_t>(x) < shot.width;
           ++x) {
        const Rgb p = shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
        white += p.r > 250 && p.g > 250 && p.b > 250;
      }
    return white;
  }

  static inline FrameDrawing* drawing = nullptr;
  int drawHookRuns = 0;
};

TEST_F(FrameDrawing, AFrameWhoseSwapchainCannotBeRemadeIsNotDrawn) {
  realFrameCapabilities = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  const struct {
    const char* name;
    const char* gameSize;
    std::size_t white;  // the game area: 64 x 40 shown at twice its size
  } cases[] = {{"bare screen", "unlockGameSize()", kFrameWidth * kFrameHeight},
               {"fixed game size", "lockGameSize(64, 40)", 128 * 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.gameSize), "");
    ASSERT_EQ(frame(), "");
    ASSERT_EQ(gameResolutionTarget != nullptr, c.white != kFrameWidth * kFrameHeight);
    const int runsBefore = drawHookRuns;
    {
      ScopedVolkPointer acquire(vkAcquireNextImageKHR, outOfDateAcquire);
      ScopedVolkPointer capabilities(vkGetPhysicalDeviceSurfaceCapabilitiesKHR,
                                     minimisedCapabilities);
      ASSERT_EQ(frame(), "");
    }
    EXPECT_EQ(drawHookRuns, runsBefore) << "the draw hooks ran for a frame never shown";
    EXPECT_EQ(swapchainState.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(gameRunningFlag().load(), 1);
    // The window back: the next frame makes the swapchain and is shown.
    ASSERT_EQ(frame(), "");
    EXPECT_EQ(drawHookRuns, runsBefore + 1);
    EXPECT_NE(swapchainState.swapchain, VK_NULL_HANDLE);
    test::waitForEverything();
    std::size_t white = whiteInTheWindow();
    for (int frames = 0; frames < 20 && white != c.white; ++frames) {
      ASSERT_EQ(frame(), "");
      test::waitForEverything();
      white = whiteInTheWindow();
    }
    EXPECT_EQ(white, c.white);
  }
}

}  // namespace
}  // namespace qh
