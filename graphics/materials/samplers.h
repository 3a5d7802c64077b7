#pragma once

// The sampler cache: one VkSampler per key, made on first use and shared
// until renderer shutdown. Guarded by its own mutex (a leaf lock): the game
// thread adds keys while a loader thread drawing on a temporary target may
// look its base sampler up.

#include <volk.h>

#include <cstdint>

namespace qh {

struct SamplerKey {
  std::uint8_t filter = 0;  // linear
  std::uint8_t wrap = 0;    // repeat (wins over clamp)
  std::uint8_t clamp = 0;   // clamp to edge (else to a transparent border)
  float anisotropy = 1.0f;  // never NaN
};

// By filter, wrap, clamp, then anisotropy.
bool samplerKeyLess(const SamplerKey& a, const SamplerKey& b);

// The create info of a key on a device with or without the anisotropy
// feature and the given maximum.
VkSamplerCreateInfo samplerCreateInfo(const SamplerKey& key, bool anisotropyFeature,
                                      float maxAnisotropy);

// The cached sampler of `key`, or VK_NULL_HANDLE when it cannot be made
// (nothing is cached then). Any thread.
VkSampler findOrCreateSampler(const SamplerKey& key);

// Destroys every cached sampler (renderer shutdown).
void destroySamplers();

}  // namespace qh
