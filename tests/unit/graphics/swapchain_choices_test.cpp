// What a swapchain is made with, for surfaces this machine's driver never
// reports: extents the swapchain chooses, image-count limits, every
// composite-alpha mix and a present queue of its own.
#include <gtest/gtest.h>

#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/swapchain.h"

namespace qh {
namespace {

// Checks the four swapchain choice functions on hand-filled values, with no device or surface
// created. The first test walks a table whose rows pair a surface's limits and a wanted pixel size
// with the expected extent, image count and alpha bit. The second compares one shared queue with
// two queues of different families. The pixel size travels as a single 64-bit word, width in the
// low 32 bits and height in the high 32, which is what word() packs.
constexpr std::uint64_t word(std::uint32_t width, std::uint32_t height) {
  return width | (std::uint64_t{height} << 32);
}

struct Case {
  const char* name;
  VkExtent2D current;
  VkExtent2D minExtent;
  VkExtent2D maxExtent;
  // Counts only when `current` is kAny, and is then clamped side by side: 50 x 5000 within
  // 100..1000 by 200..400 gives 100 x 400.
  std::uint64_t pixelWord;
  VkExtent2D extent;  // a zero side: nothing is made (result 1)
  std::uint32_t minImages;
  // Zero means no upper limit, as in Vulkan, so it must not be used as a cap.
  std::uint32_t maxImages;
  // The count the caller wants at least. The larger of this and minImages is taken, then cut to
  // maxImages: minimum 1, maximum 2 and floor 3 give 2.
  std::uint32_t floor;
  std::uint32_t images;
  // The rows drop the preferred bits one by one, which fixes the order opaque, pre-multiplied,
  // post-multiplied, inherit. An empty mask also ends at inherit.
  VkCompositeAlphaFlagsKHR alphas;
  VkCompositeAlphaFlagBitsKHR alpha;
};

// Vulkan's special value for a surface whose size is decided by the swapchain.
constexpr VkExtent2D kAny{0xFFFFFFFF, 0xFFFFFFFF};
constexpr auto kOpaque = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
constexpr auto kPre = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
constexpr auto kPost = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
constexpr auto kInherit = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;

const Case kCases[] = {
    {"current extent wins over the pixel size",
     {640, 480},
     {1, 1},
     {4096, 4096},
     word(800, 600),
     {640, 480},
     2,
     0,
     3,
     3,
     kOpaque | kInherit,
     kOpaque},
    {"free extent takes the pixel size",
     kAny,
     {1, 1},
     {4096, 4096},
     word(800, 600),
     {800, 600},
     3,
     8,
     3,
     3,
     kPre | kPost | kInherit,
     kPre},
    {"free extent clamped to the limits",
     kAny,
     {100, 200},
     {1000, 400},
     word(50, 5000),
     {100, 400},
     4,
     0,
     3,
     4,
     kPost | kInherit,
     kPost},
    {"free extent above the largest",
     kAny,
     {1, 1},
     {1920, 1080},
     word(7680, 4320),
     {1920, 1080},
     1,
     2,
     3,
     2,
     kInherit,
     kInherit},
    {"zero current extent",
     {0, 0},
     {0, 0},
     {4096, 4096},
     word(0, 0),
     {0, 0},
     2,
     0,
     3,
     3,
     kOpaque,
     kOpaque},
    {"zero pixel height with a free extent",
     kAny,
     {0, 0},
     {4096, 4096},
     word(640, 0),
     {640, 0},
     2,
     0,
     3,
     3,
     kOpaque,
     kOpaque},
    {"test floor above the minimum",
     {320, 180},
     {1, 1},
     {4096, 4096},
     word(320, 180),
     {320, 180},
     3,
     0,
     4,
     4,
     0,
     kInherit},
    {"floor lowered to the maximum",
     {320, 180},
     {1, 1},
     {4096, 4096},
     word(320, 180),
     {320, 180},
     3,
     3,
     4,
     3,
     kOpaque | kPre,
     kOpaque},
};

TEST(SwapchainChoices, ExtentImageCountAndCompositeAlpha) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.currentExtent = c.current;
    capabilities.minImageExtent = c.minExtent;
    capabilities.maxImageExtent = c.maxExtent;
    capabilities.minImageCount = c.minImages;
    capabilities.maxImageCount = c.maxImages;
    capabilities.supportedCompositeAlpha = c.alphas;
    const VkExtent2D extent = chooseSwapchainExtent(capabilities, c.pixelWord);
    EXPECT_EQ(extent.width, c.extent.width);
    EXPECT_EQ(extent.height, c.extent.height);
    EXPECT_EQ(chooseSwapchainImageCount(capabilities, c.floor), c.images);
    EXPECT_EQ(chooseCompositeAlpha(capabilities), c.alpha);
  }
}

TEST(SwapchainChoices, SharingFollowsTheQueues) {
  GpuQueue graphics;
  // Graphics has the higher family number, so the order checked below cannot come from sorting.
  graphics.family = 2;
  GpuQueue present;
  present.family = 0;
  const SwapchainSharing one = chooseSwapchainSharing(graphics, graphics);
  EXPECT_EQ(one.mode, VK_SHARING_MODE_EXCLUSIVE);
  EXPECT_EQ(one.familyCount, 0u);
  const SwapchainSharing two = chooseSwapchainSharing(graphics, present);
  EXPECT_EQ(two.mode, VK_SHARING_MODE_CONCURRENT);
  // Stops here on a wrong count, since the entries read next mean something only when both are
  // filled.
  ASSERT_EQ(two.familyCount, 2u);
  EXPECT_EQ(two.families[0], 2u);  // graphics first
  EXPECT_EQ(two.families[1], 0u);
}

}  // namespace
}  // namespace qh
