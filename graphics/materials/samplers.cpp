/*
 * Translates a small sampler key into Vulkan settings and keeps one sampler for each key. A lookup
 * searches the map, and on a miss fills a create info from the key and the device's limits,
 * creates the sampler and stores it. The map and its mutex are shared by lookup and shutdown.
 */
#include "graphics/materials/samplers.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

struct SamplerKeyOrder {
  bool operator()(const SamplerKey& a, const SamplerKey& b) const { return samplerKeyLess(a, b); }
};

std::mutex samplerMutex;
std::map<SamplerKey, VkSampler, SamplerKeyOrder> samplers;  // under samplerMutex

}  // namespace

// The map needs a strict order, which a NaN anisotropy would break: it compares as neither less
// nor greater, so it would seem equal to every key with the same flags.
bool samplerKeyLess(const SamplerKey& a, const SamplerKey& b) {
  if (a.filter != b.filter) return a.filter < b.filter;
  if (a.wrap != b.wrap) return a.wrap < b.wrap;
  if (a.clamp != b.clamp) return a.clamp < b.clamp;
  return a.anisotropy < b.anisotropy;
}

VkSamplerCreateInfo samplerCreateInfo(const SamplerKey& key, bool anisotropyFeature,
                                      float maxAnisotropy) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = key.filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = key.filter ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  const VkSamplerAddressMode address = key.wrap    ? VK_SAMPLER_ADDRESS_MODE_REPEAT
                                       : key.clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                                                   : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeU = info.addressModeV = info.addressModeW = address;
  info.mipLodBias = 0.0f;
  // A request of 16 on a device with a maximum of 8 gives 8; without the feature, or at 1 and
  // below, filtering is plain.
  const bool anisotropic = anisotropyFeature && key.anisotropy > 1.0f;
  info.anisotropyEnable = anisotropic;
  info.maxAnisotropy = anisotropic ? std::min(key.anisotropy, maxAnisotropy) : 1.0f;
  info.compareEnable = VK_FALSE;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  // High enough not to limit the mip level.
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  return info;
}

VkSampler findOrCreateSampler(const SamplerKey& key) {
  // Held across creation as well, so two threads asking for the same new key cannot both create a
  // sampler.
  std::lock_guard lock(samplerMutex);
  if (auto found = samplers.find(key); found != samplers.end()) return found->second;
  const VkSamplerCreateInfo info =
      samplerCreateInfo(key, rendererDevice.features.samplerAnisotropy == VK_TRUE,
                        rendererDevice.properties.properties.limits.maxSamplerAnisotropy);
  VkSampler sampler = VK_NULL_HANDLE;
  if (vkCreateSampler(rendererDevice.device, &info, nullptr, &sampler) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  samplers.emplace(key, sampler);
  return sampler;
}

void destroySamplers() {
  std::lock_guard lock(samplerMutex);
  for (const auto& [key, sampler] : samplers)
    vkDestroySampler(rendererDevice.device, sampler, nullptr);
  samplers.clear();
}

}  // namespace qh
