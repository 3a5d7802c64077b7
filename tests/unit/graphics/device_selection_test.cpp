/*
 * Checks the choices made about graphics devices with made-up device data, so no Vulkan instance
 * or GPU is needed. The tests cover the order in which devices are tried, the queue family given
 * to each role, the features to enable, and the wording of the notes shown to the user. Devices
 * are built by one small helper and sorted by another, which turns the pairwise comparison under
 * test into a list of names. The tests share no changing state and can run in any order.
 */
#include "graphics/vulkan/device_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qh {
namespace {

GraphicsDeviceInfo device(const char* name, std::uint32_t version, std::uint8_t typeScore,
                          std::uint64_t memory) {
  GraphicsDeviceInfo info;
  info.name = name;
  info.apiVersion = version;
  info.typeScore = typeScore;
  info.localMemory = memory;
  return info;
}

// Takes the devices by value, so sorting leaves the caller's list alone. std::sort needs a strict
// ordering: deviceRanksBefore must return false for two equal devices.
std::vector<std::string> ranked(std::vector<GraphicsDeviceInfo> devices, const std::string& name) {
  std::sort(devices.begin(), devices.end(),
            [&](const auto& a, const auto& b) { return deviceRanksBefore(name, a, b); });
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  return names;
}

// The API version counts first, then the type score, then local memory. Integrated with 1.3 beats
// Discrete with 1.2 despite a score of 3 against 4 and 1 GiB against 8 GiB. Cpu has patch number
// 230 but still loses to Integrated, so the patch level does not outweigh the type. Bigger wins on
// memory alone, 2 GiB against 1 GiB.
TEST(DeviceSelection, Ranking) {
  const auto discrete12 = device("Discrete", VK_API_VERSION_1_2, 4, 8ull << 30);
  const auto integrated13 = device("Integrated", VK_API_VERSION_1_3, 3, 1ull << 30);
  const auto cpu13 = device("Cpu", VK_MAKE_API_VERSION(0, 1, 3, 230), 1, 0);
  const auto bigger = device("Bigger", VK_API_VERSION_1_3, 3, 2ull << 30);
  EXPECT_EQ(ranked({discrete12, integrated13}, ""),
            (std::vector<std::string>{"Integrated", "Discrete"}));
  EXPECT_EQ(ranked({integrated13, cpu13}, ""), (std::vector<std::string>{"Integrated", "Cpu"}));
  EXPECT_EQ(ranked({integrated13, bigger}, ""), (std::vector<std::string>{"Bigger", "Integrated"}));
  // A configured name moves the second-ranked device first, whatever else.
  EXPECT_EQ(ranked({integrated13, discrete12}, "Discrete"),
            (std::vector<std::string>{"Discrete", "Integrated"}));
  // A configured name that matches no device leaves the normal order in force.
  EXPECT_EQ(ranked({cpu13, integrated13}, "Nothing"),
            (std::vector<std::string>{"Integrated", "Cpu"}));
  EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 4);
  EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0);
}

constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags C = VK_QUEUE_COMPUTE_BIT;
constexpr VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags S = VK_QUEUE_SPARSE_BINDING_BIT;

// The roles are indices into families, so the order of the families in a row matters. In rows that
// are not valid the roles are never compared.
struct RolesCase {
  const char* name;
  std::vector<QueueFamilyTraits> families;
  bool valid;
  QueueRoles roles;  // graphics, present, transfer, compute
};

// Transfer and compute go to the family with the fewest other abilities, while present needs a
// family marked presentable. In the tie row families 0 and 1 are equal, so graphics and compute
// take 0; family 2 alone can present and is transfer-only, so it gets both of those roles.
TEST(DeviceSelection, QueueRoles) {
  const std::vector<RolesCase> cases = {
      {"one family serves every role", {{G | C | T, true}}, true, {0, 0, 0, 0}},
      {"a transfer-only family wins transfer", {{G | C | T, true}, {T, false}}, true, {0, 0, 1, 0}},
      {"a compute family without the transfer bit still counts as transfer",
       {{G, true}, {C, false}},
       true,
       {0, 0, 1, 1}},
      {"raw flags score: sparse counts against a family",
       {{G | C | T | S, true}, {C | T, false}},
       true,
       {0, 0, 1, 1}},
      {"the first family wins a tie",
       {{G | C | T, false}, {G | C | T, false}, {T, true}},
       true,
       {0, 2, 2, 0}},
      {"presentable only elsewhere", {{G | C | T, false}, {T, true}}, true, {0, 1, 1, 0}},
      {"no presentable family", {{G | C | T, false}}, false, {}},
      {"no compute", {{G | T, true}}, false, {}},
      {"no families at all", {}, false, {}},
  };
  for (const RolesCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto roles = chooseQueueFamilies(c.families);
    ASSERT_EQ(roles.has_value(), c.valid);
    // A refused set of families gives an empty optional, which must not be dereferenced below.
    if (!roles) continue;
    EXPECT_EQ(roles->graphics, c.roles.graphics);
    EXPECT_EQ(roles->present, c.roles.present);
    EXPECT_EQ(roles->transfer, c.roles.transfer);
    EXPECT_EQ(roles->compute, c.roles.compute);
  }
}

// Non-solid fill and the three flags are each required: losing one gives an empty result.
// Anisotropy and the two store-and-atomics features are optional.
TEST(DeviceSelection, CoreFeatures) {
  VkPhysicalDeviceFeatures all{};
  all.fillModeNonSolid = VK_TRUE;
  all.samplerAnisotropy = VK_TRUE;
  all.fragmentStoresAndAtomics = VK_TRUE;
  all.vertexPipelineStoresAndAtomics = VK_TRUE;
  all.geometryShader = VK_TRUE;  // supported, but neither required nor optional
  auto enabled = chooseCoreFeatures(all, true, true, true);
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled->fillModeNonSolid);
  EXPECT_TRUE(enabled->samplerAnisotropy);
  EXPECT_TRUE(enabled->fragmentStoresAndAtomics);
  EXPECT_TRUE(enabled->vertexPipelineStoresAndAtomics);
  // A supported feature that nobody asked for stays off, so the result is not just a copy of what
  // the device supports.
  EXPECT_FALSE(enabled->geometryShader);

  // The optional ones are left off where they are missing.
  VkPhysicalDeviceFeatures fewer = all;
  fewer.samplerAnisotropy = VK_FALSE;
  fewer.fragmentStoresAndAtomics = VK_FALSE;
  fewer.vertexPipelineStoresAndAtomics = VK_FALSE;
  enabled = chooseCoreFeatures(fewer, true, true, true);
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(enabled->samplerAnisotropy);
  EXPECT_FALSE(enabled->fragmentStoresAndAtomics);
  EXPECT_FALSE(enabled->vertexPipelineStoresAndAtomics);

  // Copied from the full set, so that the missing fill mode is the only possible cause of the
  // refusal.
  VkPhysicalDeviceFeatures noFill = all;
  noFill.fillModeNonSolid = VK_FALSE;
  EXPECT_FALSE(chooseCoreFeatures(noFill, true, true, true));
  EXPECT_FALSE(chooseCoreFeatures(all, false, true, true));
  EXPECT_FALSE(chooseCoreFeatures(all, true, false, true));
  EXPECT_FALSE(chooseCoreFeatures(all, true, true, false));
}

TEST(DeviceSelection, Texts) {
  // Only the names reach these texts; the version, score and memory are fillers.
  const std::vector<GraphicsDeviceInfo> one = {device("llvmpipe", 0, 1, 0)};
  EXPECT_EQ(missingConfiguredDeviceNote("No Such GPU", one),
            "Your config file asks for 'No Such GPU'.\nThat graphics device could not be "
            "found.\nThis machine has 1 device available:\n * llvmpipe\nQHE will now try that "
            "one instead.");
  // Two devices switch the wording to the plural: "devices" and "those" in place of "device" and
  // "that one".
  const std::vector<GraphicsDeviceInfo> two = {device("A", 0, 1, 0), device("B", 0, 1, 0)};
  EXPECT_EQ(missingConfiguredDeviceNote("X", two),
            "Your config file asks for 'X'.\nThat graphics device could not be found.\nThis "
            "machine has 2 devices available:\n * A\n * B\nQHE will now try those instead.");
  EXPECT_EQ(skippedDeviceNote("A", "Invalid queues"), "Skipping A:\n * Invalid queues");
  EXPECT_EQ(skippedDeviceBox("A", "OOM"), "QHE is skipping graphics device A:\n * OOM");
  // Texts for several devices are simply joined before the closing advice is added. Reasons are
  // passed without a final full stop, since one is added, and a reason may span several lines.
  const std::string collected =
      incompatibleDeviceText("A",
                             "Driver is missing required extension:\n      "
                             "VK_KHR_swapchain\n * Sorry about that") +
      incompatibleDeviceText("B", "Missing required features");
  EXPECT_EQ(noUsableDeviceText(collected),
            "\nA is incompatible:\n * Driver is missing required extension:\n      "
            "VK_KHR_swapchain\n * Sorry about that.\nB is incompatible:\n * Missing required "
            "features.\n\nMake sure you have the latest graphics drivers installed.\nYou may "
            "need to update them manually");
}

}  // namespace
}  // namespace qh
