/*
 * Ranks the machine's graphics devices, assigns queue families to the four roles, picks the core
 * features to enable and words the messages about missing or skipped devices.
 * enumerateGraphicsDevices reads each device's properties through vulkanInstance, which must exist
 * by then, and sorts the results with deviceRanksBefore. The queue and feature choices work on the
 * values passed in and make no Vulkan calls; an empty optional from either means a requirement is
 * not met.
 */
#include "graphics/vulkan/device_selection.h"

#include <algorithm>
#include <bit>

#include "graphics/vulkan/vulkan_instance.h"

namespace qh {
namespace {

bool atLeastVulkan13(std::uint32_t version) {
  const std::uint32_t major = VK_API_VERSION_MAJOR(version);
  return major > 1 || (major == 1 && VK_API_VERSION_MINOR(version) >= 3);
}

// The transfer ability is implied by graphics and compute; sparse binding
// and protected memory play no part in the choice.
VkQueueFlags usableFlags(VkQueueFlags flags) {
  if (flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) flags |= VK_QUEUE_TRANSFER_BIT;
  return flags & ~(VK_QUEUE_SPARSE_BINDING_BIT | VK_QUEUE_PROTECTED_BIT);
}

// Keeps the first family with the lowest score, since only a strictly lower score replaces it. The
// score is the number of flags plus one if the family can present, so a transfer-only family
// scores 1 and beats a presentable graphics, compute and transfer family, which scores 4.
template <typename Qualifies>
std::optional<std::uint32_t> lowestScoringFamily(const std::vector<QueueFamilyTraits>& families,
                                                 Qualifies qualifies) {
  std::optional<std::uint32_t> best;
  int bestScore = 0;
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    const QueueFamilyTraits& family = families[i];
    if (!qualifies(family)) continue;
    const int score = std::popcount(family.flags) + (family.presentable ? 1 : 0);
    if (!best || score < bestScore) {
      best = i;
      bestScore = score;
      // A score of 1 cannot be beaten: a family scoring 0 has no flag and cannot present, so it
      // passes none of the tests in chooseQueueFamilies.
      if (score == 1) break;
    }
  }
  return best;
}

}  // namespace

// deviceRanksBefore only compares these numbers, so their order matters and not their distance.
std::uint8_t deviceTypeScore(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
  }
}

// The tests run from strongest to weakest and the first difference decides: an integrated device
// with Vulkan 1.3 comes before a discrete one with 1.2, unless only the 1.2 device has the
// configured name. Two devices equal in all four tests give false both ways, as std::sort
// requires.
bool deviceRanksBefore(const std::string& configuredName, const GraphicsDeviceInfo& a,
                       const GraphicsDeviceInfo& b) {
  const bool aNamed = a.name == configuredName;
  const bool bNamed = b.name == configuredName;
  if (aNamed != bNamed) return aNamed;
  const bool aModern = atLeastVulkan13(a.apiVersion);
  const bool bModern = atLeastVulkan13(b.apiVersion);
  if (aModern != bModern) return aModern;
  if (a.typeScore != b.typeScore) return a.typeScore > b.typeScore;
  return a.localMemory > b.localMemory;
}

std::string enumerateGraphicsDevices(const std::string& configuredName,
                                     std::vector<GraphicsDeviceInfo>& devices) {
  devices.clear();
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(vulkanInstance, &count, nullptr) != VK_SUCCESS) {
    return "Graphics driver error";
  }
  // Kept apart from the failure above so that a working driver without devices gets its own text.
  if (count == 0) return "No Vulkan-compatible devices detected";
  std::vector<VkPhysicalDevice> handles;
  if (!enumerateAll(handles, [](std::uint32_t* n, VkPhysicalDevice* out) {
        return vkEnumeratePhysicalDevices(vulkanInstance, n, out);
      })) {
    return "Graphics driver error";
  }
  // The list can have become empty since the count was taken.
  if (handles.empty()) return "No Vulkan-compatible devices detected";
  for (VkPhysicalDevice handle : handles) {
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    vkGetPhysicalDeviceProperties2(handle, &properties);
    VkPhysicalDeviceMemoryProperties2 memory{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    vkGetPhysicalDeviceMemoryProperties2(handle, &memory);
    GraphicsDeviceInfo info;
    info.handle = handle;
    info.name = properties.properties.deviceName;
    info.apiVersion = properties.properties.apiVersion;
    info.typeScore = deviceTypeScore(properties.properties.deviceType);
    // A device may have several device-local heaps, so their sizes are added up for the last
    // ranking test.
    for (std::uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i) {
      const VkMemoryHeap& heap = memory.memoryProperties.memoryHeaps[i];
      if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) info.localMemory += heap.size;
    }
    devices.push_back(std::move(info));
  }
  std::sort(devices.begin(), devices.end(),
            [&](const GraphicsDeviceInfo& a, const GraphicsDeviceInfo& b) {
              return deviceRanksBefore(configuredName, a, b);
            });
  return {};
}

std::optional<QueueRoles> chooseQueueFamilies(const std::vector<QueueFamilyTraits>& families) {
  auto graphics = lowestScoringFamily(
      families, [](const QueueFamilyTraits& f) { return (f.flags & VK_QUEUE_GRAPHICS_BIT) != 0; });
  auto present =
      lowestScoringFamily(families, [](const QueueFamilyTraits& f) { return f.presentable; });
  // Goes through usableFlags because Vulkan lets a graphics or compute family leave the transfer
  // bit unreported.
  auto transfer = lowestScoringFamily(families, [](const QueueFamilyTraits& f) {
    return (usableFlags(f.flags) & VK_QUEUE_TRANSFER_BIT) != 0;
  });
  auto compute = lowestScoringFamily(families, [](const QueueFamilyTraits& f) {
    return (usableFlags(f.flags) & VK_QUEUE_COMPUTE_BIT) != 0;
  });
  if (!graphics || !present || !transfer || !compute) return std::nullopt;
  return QueueRoles{*graphics, *present, *transfer, *compute};
}

// The three bools have no field in VkPhysicalDeviceFeatures, so they only gate the result; the
// caller has to enable those features separately.
std::optional<VkPhysicalDeviceFeatures> chooseCoreFeatures(
    const VkPhysicalDeviceFeatures& supported, bool synchronization2, bool dynamicRendering,
    bool timelineSemaphore) {
  if (!supported.fillModeNonSolid) return std::nullopt;
  if (!synchronization2 || !dynamicRendering || !timelineSemaphore) return std::nullopt;
  VkPhysicalDeviceFeatures enabled{};
  enabled.fillModeNonSolid = VK_TRUE;
  // Optional features are copied from `supported` and may stay off, because asking for one the
  // device lacks makes device creation fail.
  enabled.samplerAnisotropy = supported.samplerAnisotropy;
  // Programs may write the canvases they bind as storage images.
  enabled.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
  enabled.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
  return enabled;
}

// With one device the text says "1 device" and "that one"; any other number, 0 included, takes the
// plural.
std::string missingConfiguredDeviceNote(const std::string& configuredName,
                                        const std::vector<GraphicsDeviceInfo>& devices) {
  const bool one = devices.size() == 1;
  std::string text = "Your config file asks for '" + configuredName +
                     "'.\nThat graphics device could not be found.\nThis machine has " +
                     std::to_string(devices.size()) + " device" + (one ? "" : "s") + " available:";
  for (const GraphicsDeviceInfo& device : devices) text += "\n * " + device.name;
  text += std::string("\nQHE will now try ") + (one ? "that one" : "those") + " instead.";
  return text;
}

std::string skippedDeviceNote(const std::string& name, const std::string& reason) {
  return "Skipping " + name + ":\n * " + reason;
}

std::string skippedDeviceBox(const std::string& name, const std::string& reason) {
  return "QHE is skipping graphics device " + name + ":\n * " + reason;
}

// The leading line break lets several of these be appended to one another.
std::string incompatibleDeviceText(const std::string& name, const std::string& reason) {
  return "\n" + name + " is incompatible:\n * " + reason + ".";
}

std::string noUsableDeviceText(const std::string& collected) {
  return collected +
         "\n\nMake sure you have the latest graphics drivers installed.\nYou may need to update "
         "them manually";
}

}  // namespace qh
