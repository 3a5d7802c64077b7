#pragma once

#include <volk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qh {

// One physical device as the ranking sees it.
struct GraphicsDeviceInfo {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  std::string name;
  std::uint64_t localMemory = 0;  // bytes in device-local heaps
  std::uint32_t apiVersion = 0;
  std::uint8_t typeScore = 0;  // 4 discrete or virtual, 3 integrated, 1 CPU, 0 other
};

std::uint8_t deviceTypeScore(VkPhysicalDeviceType type);

// True when `a` is to be tried before `b`.
bool deviceRanksBefore(const std::string& configuredName, const GraphicsDeviceInfo& a,
                       const GraphicsDeviceInfo& b);

// Fills `devices`, ranked; returns an error text, empty on success.
std::string enumerateGraphicsDevices(const std::string& configuredName,
                                     std::vector<GraphicsDeviceInfo>& devices);

// What device selection needs to know of one queue family.
struct QueueFamilyTraits {
  VkQueueFlags flags = 0;  // as the driver reports them
  bool presentable = false;
};

// The family of each role; families may repeat.
struct QueueRoles {
  std::uint32_t graphics = 0;
  std::uint32_t present = 0;
  std::uint32_t transfer = 0;
  std::uint32_t compute = 0;
};

// Picks, for every role, the qualifying family with the fewest abilities.
// Nothing when a role finds no family ("Invalid queues").
std::optional<QueueRoles> chooseQueueFamilies(const std::vector<QueueFamilyTraits>& families);

// The core features to enable from those supported, or nothing when a
// required one is missing ("Missing required features").
std::optional<VkPhysicalDeviceFeatures> chooseCoreFeatures(
    const VkPhysicalDeviceFeatures& supported, bool synchronization2, bool dynamicRendering,
    bool timelineSemaphore);

// Texts shown when the configured device is missing or devices are skipped.
std::string missingConfiguredDeviceNote(const std::string& configuredName,
                                        const std::vector<GraphicsDeviceInfo>& devices);
std::string skippedDeviceNote(const std::string& name, const std::string& reason);
std::string skippedDeviceBox(const std::string& name, const std::string& reason);
std::string incompatibleDeviceText(const std::string& name, const std::string& reason);
std::string noUsableDeviceText(const std::string& collected);

}  // namespace qh
