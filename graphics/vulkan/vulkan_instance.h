#pragma once

#include <volk.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Names ordered by byte comparison; the enabled sets keep their strings for the
// life of the process because create infos point straight at them.
using NameSet = std::set<std::string, std::less<>>;

// The one instance of the process; null until createVulkanInstance succeeds.
extern VkInstance vulkanInstance;
extern NameSet enabledInstanceLayers;
extern NameSet enabledInstanceExtensions;

// Returns an error text, empty on success. On success every Vulkan entry point
// of the instance is loaded through volk.
std::string createVulkanInstance(const NameSet& requiredLayers, const NameSet& optionalLayers,
                                 const NameSet& requiredExtensions,
                                 const NameSet& optionalExtensions, const char* applicationName);

// Compares what is required and optional with the names the driver offers and
// fills `enabled`. `kindWord` names the kind in the message ("Vulkan extension").
std::string checkRequiredNames(std::string_view kindWord, const NameSet& required,
                               const NameSet& optional, std::span<const char* const> available,
                               NameSet& enabled);

// The same over driver records (VkLayerProperties, VkExtensionProperties).
template <typename Record, typename NameOf>
std::string checkRequiredNames(std::string_view kindWord, const NameSet& required,
                               const NameSet& optional, const std::vector<Record>& records,
                               NameOf nameOf, NameSet& enabled) {
  std::vector<const char*> names;
  names.reserve(records.size());
  for (const Record& record : records) names.push_back(nameOf(record));
  return checkRequiredNames(kindWord, required, optional, names, enabled);
}

// "major.minor.patch" of a Vulkan version word; the variant bits are ignored.
std::string formatVulkanVersion(std::uint32_t version);

// Runs a Vulkan two-call enumeration (count, then array) until it is complete.
// Returns false when a call fails.
template <typename Record, typename Enumerate>
bool enumerateAll(std::vector<Record>& out, Enumerate enumerate) {
  for (;;) {
    std::uint32_t count = 0;
    if (enumerate(&count, static_cast<Record*>(nullptr)) != VK_SUCCESS) return false;
    out.assign(count, Record{});
    VkResult result = enumerate(&count, out.data());
    if (result == VK_INCOMPLETE) continue;  // the list grew in between
    if (result != VK_SUCCESS) return false;
    out.resize(count);
    return true;
  }
}

}  // namespace qh
