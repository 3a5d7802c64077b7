#pragma once

// Descriptor layouts, one per LayoutKey, cached for the renderer's life with
// an update template and a free list of sets; and the descriptor pools the
// sets come from, 512 sets each, sized from what the previous pool gave out.
//
// Locks: the cache mutex is held through creation; the pool mutex and a
// layout's mutex are never held together (frame reclamation, under
// queueMutex, takes only a layout's mutex).

#include <volk.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "graphics/programs/program_entry.h"

namespace qh {

// The size of one VkDescriptorBufferInfo or VkDescriptorImageInfo in a
// layout's update blob.
inline constexpr std::uint32_t kDescriptorInfoSize = 24;

struct DescriptorLayout {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorUpdateTemplate updateTemplate = VK_NULL_HANDLE;  // none without bindings
  std::uint16_t imageCount = 0;
  std::uint16_t canvasCount = 0;
  std::uint32_t valueSize = 0;
  std::uint32_t valueStride = 0;
  std::uint32_t imageInfoOffset = 0;   // in the blob
  std::uint32_t canvasInfoOffset = 0;  // in the blob
  std::uint32_t blobSize = 0;
  std::mutex mutex;                       // guards freeSets
  std::vector<VkDescriptorSet> freeSets;  // last in, first out
};

struct LayoutBinding {
  std::uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  bool operator==(const LayoutBinding&) const = default;
};

// The value block at 0 (when K > 0), then the images, then the canvases.
std::vector<LayoutBinding> layoutBindings(const LayoutKey& key);

// The smallest multiple of `alignment` above `valueSize`.
std::uint32_t valueStrideFor(std::uint32_t valueSize, std::uint32_t alignment);

// Bytes of a binding blob: the value block, then one 24-byte info per binding.
std::uint32_t bindingBlobSize(const LayoutKey& key);

inline constexpr std::uint16_t kSetsPerPool = 512;

struct DescriptorPoolEntry {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::uint16_t imageCapacity = 0;
  std::uint16_t imagesLeft = 0;
  std::uint16_t setsLeft = 0;
  std::uint16_t canvasesLeft = 0;  // storage images
};

// Storage images a new pool holds: one a set, or the layout's count when more.
std::uint32_t nextPoolCanvasCapacity(std::uint16_t canvasCount);

// The combined-image-sampler count of the next pool: the newest pool's
// images per set scaled to 512 sets (1 to 32768), 512 for the first pool or
// after an untouched one, at least `imageCount`.
std::uint32_t nextPoolImageCapacity(const std::vector<DescriptorPoolEntry>& pools,
                                    std::uint16_t imageCount);

// The cached layout of `key`, made on first use; null when Vulkan refuses
// it (a later call tries again). Any thread.
DescriptorLayout* getDescriptorSetLayout(const LayoutKey& key);

// A set of `layout`: from its free list, else from the pools (a new pool
// when none has room). 0, or 1 when no set could be had.
int takeDescriptorSet(DescriptorLayout& layout, VkDescriptorSet& set);

// Puts a set the GPU is done with back on its layout's free list.
void returnDescriptorSet(DescriptorLayout* layout, VkDescriptorSet set);

// The pools as they are now (tests and benchmarks).
std::vector<DescriptorPoolEntry> descriptorPoolsNow();

// Shutdown, in this order: every cached layout (template, set layout,
// record), then every pool.
void destroyDescriptorLayouts();
void destroyDescriptorPools();

}  // namespace qh
