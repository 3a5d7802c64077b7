// Bring-up, submission and teardown on the machine's real Vulkan device,
// with the validation layer on.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/frame_loop.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/device_selection.h"
#include "graphics/vulkan/swapchain.h"
#include "graphics/vulkan/vulkan_instance.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/message_box_dismisser.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::CapturedOutput;
using test::RendererSession;

// The first device the ranking offers on this machine, by name.
struct FirstDevice {
  // Both strings are copies, because the session that supplied them has ended by the time a test
  // uses them.
  std::string name;
  std::string version;
};

FirstDevice firstDevice() {
  RendererSession session;
  // EXPECT and not ASSERT, which returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(session.error, "");
  VkPhysicalDeviceProperties& p = rendererDevice.properties.properties;
  // The result is built before session is destroyed, so p still shows the chosen device here.
  return {p.deviceName, formatVulkanVersion(p.apiVersion)};
}

TEST(RendererBringUp, ChoosesTheDeviceAndPreparesItsQueuesAndMeshes) {
  // Declared before the session, whose constructor already prints during bring-up.
  CapturedOutput output;
  RendererSession session;
  ASSERT_EQ(session.error, "");
  const VkPhysicalDeviceProperties& p = rendererDevice.properties.properties;
  // A fresh user folder: no cache file yet.
  EXPECT_EQ(output.text(), "NOTE: Starting new Vulkan cache\nVulkan " +
                               formatVulkanVersion(p.apiVersion) + " on " +
                               std::string(p.deviceName) + "\n");
  EXPECT_TRUE(rendererDevice.enabledExtensions.contains("VK_KHR_swapchain"));
  EXPECT_TRUE(rendererDevice.features.fillModeNonSolid);
  EXPECT_NE(rendererDevice.depthFormat, VK_FORMAT_UNDEFINED);
  EXPECT_NE(rendererDevice.depthStencilFormat, VK_FORMAT_UNDEFINED);

  // One family on this driver: one queue serves every role.
  ASSERT_EQ(rendererDevice.queues.size(), 1u);
  GpuQueue* queue = rendererDevice.queues[0].get();
  EXPECT_EQ(rendererDevice.graphicsQueue, queue);
  EXPECT_EQ(rendererDevice.presentQueue, queue);
  EXPECT_EQ(rendererDevice.transferQueue, queue);
  EXPECT_EQ(rendererDevice.computeQueue, queue);
  // Starts at a value the semaphore should not have, so a query that wrote nothing could not pass
  // as zero.
  std::uint64_t timeline = 99;
  ASSERT_EQ(vkGetSemaphoreCounterValue(rendererDevice.device, queue->timeline, &timeline),
            VK_SUCCESS);
  EXPECT_EQ(timeline, 0u);
  // The CPU's counter and the GPU's timeline must start out equal, since waits compare values from
  // both.
  EXPECT_EQ(queue->counter, 0u);

  // The mesh buffer is host-visible here: written in place, no copy or barrier.
  ASSERT_NE(sharedMeshBuffer.deviceBuffer, VK_NULL_HANDLE);
  EXPECT_EQ(sharedMeshBuffer.needsStaging, 0);
  EXPECT_TRUE(screenRecordingContext().recorded.empty());
  // Ten x, y pairs holding three overlapping meshes. The quad is pairs 0 to 3. The outline starts
  // at pair 2, byte 16, and shares two corners with the quad: (1,0), (1,1), (0,1), (0,0), (1,0).
  // The triangle starts at pair 7, byte 56: (0,0), (0,2), (2,0).
  const float expected[20] = {0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 2, 0};
  ASSERT_NE(sharedMeshBuffer.mapped, nullptr);
  EXPECT_EQ(std::memcmp(sharedMeshBuffer.mapped, expected, sizeof expected), 0);
  EXPECT_EQ(unitQuadMesh.buffer, sharedMeshBuffer.deviceBuffer);
  EXPECT_EQ(unitQuadMesh.offset, 0u);
  EXPECT_EQ(quadOutlineMesh.offset, 16u);
  EXPECT_EQ(fullScreenTriangleMesh.offset, 56u);
}

TEST(RendererBringUp, ConfiguredDeviceNames) {
  // Runs a whole session of its own, which has ended before the sessions under test begin.
  const FirstDevice device = firstDevice();
  {
    test::MessageBoxDismisser boxes("QHE Graphics Note");
    CapturedOutput output;
    RendererSession session(device.name);
    EXPECT_EQ(session.error, "");
    EXPECT_EQ(output.text(), "Trying " + device.name +
                                 "\nNOTE: Starting new Vulkan cache\nAchieved Vulkan " +
                                 device.version + "\n");
    // A configured name that is found needs no message box.
    EXPECT_EQ(boxes.dismissed(), 0);
  }
  {
    test::MessageBoxDismisser boxes("QHE Graphics Note");
    // A message box waits for an answer, so the session may start only once something is there to
    // dismiss it.
    ASSERT_TRUE(boxes.watching());
    CapturedOutput output;
    RendererSession session("No Such GPU");
    EXPECT_EQ(session.error, "");
    // The count in this text holds only on a machine with exactly one Vulkan device.
    EXPECT_EQ(output.text(),
              "NOTE: Your config file asks for 'No Such GPU'.\nThat graphics device could not be "
              "found.\nThis machine has 1 device available:\n * " +
                  device.name + "\nQHE will now try that one instead.\nTrying " + device.name +
                  "\nNOTE: Starting new Vulkan cache\nAchieved Vulkan " + device.version + "\n");
    EXPECT_EQ(boxes.dismissed(), 1);
    // An unknown name is not fatal: bring-up falls back to the device it ranks first.
    EXPECT_NE(rendererDevice.device, VK_NULL_HANDLE);
  }
}

TEST(RendererBringUp, DeviceThatFailsLateIsSkippedAndDestroyed) {
  const FirstDevice device = firstDevice();
  // Set only after firstDevice(), whose own session has to succeed.
  gpuTestSwitches.failPipelineCacheCreation = true;
  CapturedOutput output;
  RendererSession session;
  // The only device was refused, so the session ends with the reasons gathered for it, while the
  // log below gets a shorter note.
  EXPECT_EQ(session.error, "\n" + device.name +
                               " is incompatible:\n * Cache fail.\n\nMake sure you have the latest "
                               "graphics drivers installed.\nYou may need to update them manually");
  // A NOTE whose first line holds a colon carries no prefix.
  EXPECT_EQ(output.text(),
            "NOTE: Starting new Vulkan cache\nSkipping " + device.name + ":\n * Cache fail\n");
  // A device refused while devices are being tried is cleared away at once, together with its
  // queues.
  EXPECT_EQ(rendererDevice.device, VK_NULL_HANDLE);
  EXPECT_TRUE(rendererDevice.queues.empty());
  // The session's shutdown destroys the surface and the instance; the
  // validation layer reports any device still alive.
}

TEST(RendererBringUp, FailureAfterTheDeviceLeavesItForShutdown) {
  // Timeline semaphores cannot be made: the device stays, and shutdown
  // destroys everything bring-up had made.
  gpuTestSwitches.failTimelineCreation = true;
  RendererSession session;
  // Unlike the pipeline cache failure, this one comes after a device has been settled on, so no
  // other is tried and the error is short.
  EXPECT_EQ(session.error, "Cmd fail");
  EXPECT_NE(rendererDevice.device, VK_NULL_HANDLE);
  // The allocator exists as well, so shutdown has to cope with a renderer that is only partly
  // built.
  EXPECT_NE(rendererDevice.allocator, VK_NULL_HANDLE);
}

// The surface offering none of the five sRGB formats: its first format is
// taken, with a warning; offering nothing usable fails bring-up.
TEST(RendererBringUp, NonStandardAndMissingSurfaceFormats) {
  {
    // Replaces the list the surface really offers and must be set before the session, which picks
    // the format while it is constructed.
    gpuTestSwitches.offeredSurfaceFormats = {VK_FORMAT_B8G8R8A8_UNORM};
    CapturedOutput output;
    RendererSession session;
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_NE(swapchainState.swapchain, VK_NULL_HANDLE);
    // Searches the text, because bring-up prints other lines around the warning.
    EXPECT_NE(output.text().find("WARNING: Non-standard display format\n"), std::string::npos)
        << output.text();
  }
  // A single 16-bit float channel does not count as usable, so there is no first format to fall
  // back on.
  gpuTestSwitches.offeredSurfaceFormats = {VK_FORMAT_R16_SFLOAT};
  RendererSession session;
  EXPECT_EQ(session.error, "Display error");
}

TEST(RendererBringUp, RefusesADriverOlderThanVulkanOneThree) {
  gpuTestSwitches.pretendOldDriver = true;
  RendererSession session;
  // Only this part is compared, as the full message also holds text that depends on the machine.
  EXPECT_NE(session.error.find("Driver has Vulkan 1.2.0, but QHE requires Vulkan 1.3+"),
            std::string::npos)
      << session.error;
  EXPECT_EQ(rendererDevice.device, VK_NULL_HANDLE);
}

TEST(VulkanInstance, MissingNamesOfARealLoader) {
  // Needs no session, since the loader alone can tell which names it lacks. The function returns
  // its error as text.
  EXPECT_EQ(createVulkanInstance({}, {}, {"VK_BOGUS"}, {}, "Names"),
            "System is missing required Vulkan extension:\n      VK_BOGUS\n * Sorry about that");
  // A missing layer does not end the check: the extensions are examined too, and both reports come
  // back in one string, layers first.
  EXPECT_EQ(
      createVulkanInstance({"VK_LAYER_BOGUS"}, {}, {"VK_BOGUS"}, {}, "Names"),
      "System is missing required Vulkan layer:\n      VK_LAYER_BOGUS\n * Sorry about "
      "thatSystem is missing required Vulkan extension:\n      VK_BOGUS\n * Sorry about that");
  // Neither refused call may leave an instance behind, as no shutdown runs in this test.
  EXPECT_EQ(vulkanInstance, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace qh
