/*
 * Brings up the process's Vulkan instance in steps that depend on each other: load the loader,
 * check the wanted layers and extensions against what the system offers, create the instance, then
 * load its entry points. checkRequiredNames fills the enabled sets, and the creation call reads
 * its name lists from them. Errors travel as text, with an empty string for success.
 */
#include "graphics/vulkan/vulkan_instance.h"

namespace qh {

VkInstance vulkanInstance = VK_NULL_HANDLE;
NameSet enabledInstanceLayers;
NameSet enabledInstanceExtensions;

namespace {

constexpr std::uint32_t kEngineVersion = 0x01402000u | 260512u;

// The pointers refer to the set's own strings, so they hold only while those names stay in the
// set.
std::vector<const char*> namePointers(const NameSet& names) {
  std::vector<const char*> pointers;
  pointers.reserve(names.size());
  for (const std::string& name : names) pointers.push_back(name.c_str());
  return pointers;
}

}  // namespace

// Strikes each available name from a copy of the required ones; what remains is missing. With A
// and B required, C optional, and A and C available, the text lists B and `enabled` holds only C,
// because required names are added on success alone.
std::string checkRequiredNames(std::string_view kindWord, const NameSet& required,
                               const NameSet& optional, std::span<const char* const> available,
                               NameSet& enabled) {
  enabled.clear();
  NameSet missing = required;
  for (const char* name : available) {
    std::string_view view(name);
    if (auto it = missing.find(view); it != missing.end()) missing.erase(it);
    if (optional.contains(view)) enabled.emplace(view);
  }
  if (!missing.empty()) {
    // The text has no subject, since createVulkanInstance puts "System " in front of it.
    std::string text = "is missing required ";
    text += kindWord;
    if (missing.size() > 1) text += 's';
    text += ':';
    for (const std::string& name : missing) {
      text += "\n      ";
      text += name;
    }
    text += "\n * Sorry about that";
    return text;
  }
  enabled.insert(required.begin(), required.end());
  return {};
}

// The major number is masked to 7 bits, which drops the variant above it: 0x00403000 gives
// "1.3.0".
std::string formatVulkanVersion(std::uint32_t version) {
  return std::to_string((version >> 22) & 0x7Fu) + "." + std::to_string((version >> 12) & 0x3FFu) +
         "." + std::to_string(version & 0xFFFu);
}

std::string createVulkanInstance(const NameSet& requiredLayers, const NameSet& optionalLayers,
                                 const NameSet& requiredExtensions,
                                 const NameSet& optionalExtensions, const char* applicationName) {
  // Has to come first, because the enumeration calls below go through pointers that volk fills in
  // here.
  if (volkInitialize() != VK_SUCCESS) return "No Vulkan loader detected";

  std::string layerText;
  std::vector<VkLayerProperties> layers;
  if (!enumerateAll(layers, [](std::uint32_t* count, VkLayerProperties* out) {
        return vkEnumerateInstanceLayerProperties(count, out);
      })) {
    // Any non-empty text stops the creation below, so a failed enumeration ends as "System
    // failed".
    layerText = "failed";
  } else {
    layerText = checkRequiredNames(
        "Vulkan layer", requiredLayers, optionalLayers, layers,
        [](const VkLayerProperties& p) { return p.layerName; }, enabledInstanceLayers);
  }

  std::string extensionText;
  std::vector<VkExtensionProperties> extensions;
  if (!enumerateAll(extensions, [](std::uint32_t* count, VkExtensionProperties* out) {
        // The null layer name asks for extensions of the implementation and of implicitly enabled
        // layers.
        return vkEnumerateInstanceExtensionProperties(nullptr, count, out);
      })) {
    extensionText = "failed";
  } else {
    extensionText = checkRequiredNames(
        "Vulkan extension", requiredExtensions, optionalExtensions, extensions,
        [](const VkExtensionProperties& p) { return p.extensionName; }, enabledInstanceExtensions);
  }

  // Tested after both checks have run, so that one message can report missing layers and
  // extensions together.
  if (!layerText.empty() || !extensionText.empty()) {
    std::string text;
    if (!layerText.empty()) text += "System " + layerText;
    if (!extensionText.empty()) text += "System " + extensionText;
    return text;
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = applicationName;
  app.applicationVersion = 1;
  app.pEngineName = "Quillhaven Engine";
  app.engineVersion = kEngineVersion;
  app.apiVersion = VK_API_VERSION_1_3;

  std::vector<const char*> layerNames = namePointers(enabledInstanceLayers);
  std::vector<const char*> extensionNames = namePointers(enabledInstanceExtensions);
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layerNames.size());
  info.ppEnabledLayerNames = layerNames.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensionNames.size());
  info.ppEnabledExtensionNames = extensionNames.data();
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    return "Could not initialize Vulkan";
  }
  // Set only after success, so a failed attempt leaves the global as it was, although the enabled
  // sets may already be filled.
  vulkanInstance = instance;
  // Loads no device-level entry points; those need a separate load once a device exists.
  volkLoadInstanceOnly(instance);
  return {};
}

}  // namespace qh
