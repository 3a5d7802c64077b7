/*
 * Maps canvas format names to indices and indices to Vulkan formats, and records what the device
 * can do with each. surfaceFormat must be set before readCanvasFormatSupport runs, because index 0
 * resolves to it. chooseSurfaceFormat works on its arguments alone and leaves storing the result
 * to the caller. Name lookups fill their map on first use and need no device.
 */
#include "graphics/vulkan/canvas_formats.h"

#include <map>
#include <mutex>
#include <string>

namespace qh {

VkSurfaceFormatKHR surfaceFormat{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
bool surfaceFormatIsStandard = true;
std::array<CanvasFormatSupport, kCanvasFormatCount> canvasFormatSupport{};

namespace {

// The position of a name is its index, so this order must match kColourFormats for 1 to 12, and 13
// to 24 must repeat that order with 3D at the end.
constexpr std::string_view kNames[kCanvasFormatCount] = {"Screen",       "R",
                                                         "sR",           "RG",
                                                         "sRG",          "RGBA",
                                                         "sRGBA",        "Float16R",
                                                         "Float16RG",    "Float16RGBA",
                                                         "Float32R",     "Float32RG",
                                                         "Float32RGBA",  "R3D",
                                                         "sR3D",         "RG3D",
                                                         "sRG3D",        "RGBA3D",
                                                         "sRGBA3D",      "Float16R3D",
                                                         "Float16RG3D",  "Float16RGBA3D",
                                                         "Float32R3D",   "Float32RG3D",
                                                         "Float32RGBA3D"};

constexpr VkFormat kColourFormats[13] = {
    VK_FORMAT_UNDEFINED,           VK_FORMAT_R8_UNORM,   VK_FORMAT_R8_SRGB,
    VK_FORMAT_R8G8_UNORM,          VK_FORMAT_R8G8_SRGB,  VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,       VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT};

std::once_flag formatsFilled;
// std::less<> lets find take a string_view without building a std::string.
std::map<std::string, int, std::less<>> formatMap;

}  // namespace

// call_once makes repeated and concurrent calls fill the map a single time; a later caller returns
// only after the fill is done.
void initCanvasFormats() {
  std::call_once(formatsFilled, [] {
    for (int i = 0; i < kCanvasFormatCount; ++i) formatMap.emplace(std::string(kNames[i]), i);
  });
}

int findCanvasFormat(std::string_view name) {
  initCanvasFormats();
  const auto found = formatMap.find(name);
  return found == formatMap.end() ? kNoCanvasFormat : found->second;
}

// Depth formats share the colour table by dropping 12: 13 (R3D) reads entry 1, R8_UNORM, and 24
// reads entry 12. Entry 0 is never read, since index 0 takes the surface's format.
VkFormat canvasFormatToVkFormat(int index) {
  if (index == 0) return surfaceFormat.format;
  if (index > 0 && index < kCanvasFormatCount)
    return kColourFormats[index > 12 ? index - 12 : index];
  return VK_FORMAT_R32G32B32A32_SFLOAT;
}

bool chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered, VkSurfaceFormatKHR& chosen,
                         bool& standard) {
  if (offered.empty()) return false;
  constexpr VkFormat kPreferred[] = {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB,
                                     VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_R8G8B8_SRGB,
                                     VK_FORMAT_A8B8G8R8_SRGB_PACK32};
  // Preference is the outer loop, so the order of kPreferred decides and not the surface's: with
  // R8G8B8A8_SRGB offered first and B8G8R8A8_SRGB second, both in sRGB non-linear, the second is
  // chosen.
  for (VkFormat wanted : kPreferred) {
    for (const VkSurfaceFormatKHR& format : offered) {
      if (format.format == wanted && format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
        chosen = format;
        standard = true;
        return true;
      }
    }
  }
  chosen = offered.front();
  standard = false;
  return true;
}

void readCanvasFormatSupport(VkPhysicalDevice device) {
  for (int i = 0; i < kCanvasFormatCount; ++i) {
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(device, canvasFormatToVkFormat(i), &properties);
    // A format the device does not support reports no feature bits, so its entry comes out all
    // false.
    const VkFormatFeatureFlags features = properties.optimalTilingFeatures;
    canvasFormatSupport[i] = {(features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0,
                              (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) != 0,
                              (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0,
                              (features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) != 0,
                              (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0};
  }
}

}  // namespace qh
