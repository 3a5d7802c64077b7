/*
 * Supplies descriptor set layouts and the sets allocated from them. A layout is made once for each
 * key, along with an update template and the offsets that describe how a program's values and
 * descriptor infos are packed in one blob. Sets come first from the layout's own list of returned
 * sets, then from an existing pool with room, and last from a new pool sized by how the newest one
 * was used. The layout cache, the pool list and each layout's free list have separate mutexes. At
 * shutdown the two destroy functions clear the cache and the pools.
 */
#include "graphics/programs/descriptor_layouts.h"

#include <algorithm>
#include <map>
#include <new>

#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

// Buffer and image infos sit side by side in the blob at one fixed spacing, which works just while
// both structs have that size.
static_assert(sizeof(VkDescriptorBufferInfo) == kDescriptorInfoSize);
static_assert(sizeof(VkDescriptorImageInfo) == kDescriptorInfoSize);

struct LayoutKeyOrder {
  bool operator()(const LayoutKey& a, const LayoutKey& b) const { return layoutKeyLess(a, b); }
};

std::mutex layoutCacheMutex;
std::map<LayoutKey, DescriptorLayout*, LayoutKeyOrder> layoutCache;  // under layoutCacheMutex

std::mutex poolMutex;
// Newest last; the search for room and the sizing of the next pool both rely on that order.
std::vector<DescriptorPoolEntry> pools;  // under poolMutex

std::uint32_t uniformAlignment() {
  const VkDeviceSize alignment =
      rendererDevice.properties.properties.limits.minUniformBufferOffsetAlignment;
  // A limit of 0 becomes 1, because `valueStrideFor` divides by it.
  return alignment ? static_cast<std::uint32_t>(alignment) : 1;
}

// The counters change on success alone. The caller must have made sure that they cover the layout,
// since the subtraction would otherwise wrap around in 16 bits.
bool allocateFrom(DescriptorPoolEntry& entry, DescriptorLayout& layout, VkDescriptorSet& set) {
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = entry.pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout.setLayout;
  if (vkAllocateDescriptorSets(rendererDevice.device, &info, &set) != VK_SUCCESS) return false;
  entry.imagesLeft = static_cast<std::uint16_t>(entry.imagesLeft - layout.imageCount);
  entry.canvasesLeft = static_cast<std::uint16_t>(entry.canvasesLeft - layout.canvasCount);
  entry.setsLeft = static_cast<std::uint16_t>(entry.setsLeft - 1);
  return true;
}

}  // namespace

// Numbers the bindings without gaps: values, then images, then canvases. A key with values, 2
// images and 1 canvas gets 0 for the uniform buffer, 1 and 2 for the images and 3 for the canvas;
// without values the images start at 0.
std::vector<LayoutBinding> layoutBindings(const LayoutKey& key) {
  std::vector<LayoutBinding> bindings;
  std::uint32_t next = 0;
  // Dynamic: a draw whose values alone changed binds the same set at the
  // offset they were staged at, instead of writing a new set.
  if (key.valueSize > 0) bindings.push_back({next++, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC});
  for (std::uint32_t i = 0; i < key.imageCount; ++i)
    bindings.push_back({next++, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER});
  for (std::uint32_t j = 0; j < key.canvasCount; ++j)
    bindings.push_back({next++, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE});
  return bindings;
}

std::uint32_t valueStrideFor(std::uint32_t valueSize, std::uint32_t alignment) {
  // The result is a multiple of the alignment and strictly larger than the size. At alignment 64,
  // a size of 60 gives 64, while 64 gives 128.
  return valueSize / alignment * alignment + alignment;
}

std::uint32_t bindingBlobSize(const LayoutKey& key) {
  // The values come first, then one info per binding. With 32 bytes of values, 2 images and 1
  // canvas there are 4 infos of 24 bytes, so the blob takes 128 bytes.
  const std::uint32_t infos = (key.valueSize > 0 ? 1u : 0u) + key.imageCount + key.canvasCount;
  return key.valueSize + kDescriptorInfoSize * infos;
}

std::uint32_t nextPoolImageCapacity(const std::vector<DescriptorPoolEntry>& list,
                                    std::uint16_t imageCount) {
  std::uint32_t n = 512;
  // An untouched newest pool says nothing about usage, and its zero used sets would be a division
  // by zero below, so the starting size is kept.
  if (!list.empty() && list.back().setsLeft != kSetsPerPool) {
    const DescriptorPoolEntry& newest = list.back();
    const std::uint32_t usedSets = kSetsPerPool - newest.setsLeft;
    const std::uint32_t usedImages = newest.imageCapacity - newest.imagesLeft;
    // Fewer than one image per 512 sets would round down to 0, which is no valid pool size.
    // Otherwise the images used per set are scaled to 512 sets: 300 images in 100 sets give 1536.
    if (usedImages * 512u < usedSets) {
      n = 1;
    } else {
      n = std::min<std::uint32_t>(usedImages * 512u / usedSets, 32768);
    }
  }
  // A layout with more images than the estimate must still fit once. Both the cap of 32768 and the
  // 16-bit `imageCount` keep the result within the pool's 16-bit counters.
  return std::max<std::uint32_t>(n, imageCount);
}

std::uint32_t nextPoolCanvasCapacity(std::uint16_t canvasCount) {
  return std::max<std::uint32_t>(kSetsPerPool, canvasCount);
}

DescriptorLayout* getDescriptorSetLayout(const LayoutKey& key) {
  // Held through creation, so threads asking for the same key get the same layout. Failures are
  // not cached, and a later call tries again.
  std::lock_guard lock(layoutCacheMutex);
  if (auto found = layoutCache.find(key); found != layoutCache.end()) return found->second;
  auto* layout = new (std::nothrow) DescriptorLayout;
  if (!layout) return nullptr;

  const std::vector<LayoutBinding> bindings = layoutBindings(key);
  std::vector<VkDescriptorSetLayoutBinding> setBindings;
  std::vector<VkDescriptorUpdateTemplateEntry> entries;
  for (const LayoutBinding& binding : bindings) {
    VkDescriptorSetLayoutBinding setBinding{};
    setBinding.binding = binding.binding;
    setBinding.descriptorType = binding.type;
    setBinding.descriptorCount = 1;
    setBinding.stageFlags = key.stage;
    setBindings.push_back(setBinding);
    VkDescriptorUpdateTemplateEntry entry{};
    entry.dstBinding = binding.binding;
    entry.descriptorCount = 1;
    entry.descriptorType = binding.type;
    // Counted from the first info and not from the start of the blob, so the data pointer given to
    // the template has to lie past the values.
    entry.offset = kDescriptorInfoSize * binding.binding;
    entries.push_back(entry);
  }
  VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layoutInfo.bindingCount = static_cast<std::uint32_t>(setBindings.size());
  layoutInfo.pBindings = setBindings.data();
  if (vkCreateDescriptorSetLayout(rendererDevice.device, &layoutInfo, nullptr,
                                  &layout->setLayout) != VK_SUCCESS) {
    delete layout;
    return nullptr;
  }
  // A key without bindings still gets a valid, empty set layout, but Vulkan does not allow a
  // template without entries, so `updateTemplate` is left unset.
  if (!entries.empty()) {
    VkDescriptorUpdateTemplateCreateInfo templateInfo{
        VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
    templateInfo.descriptorUpdateEntryCount = static_cast<std::uint32_t>(entries.size());
    templateInfo.pDescriptorUpdateEntries = entries.data();
    templateInfo.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
    templateInfo.descriptorSetLayout = layout->setLayout;
    if (vkCreateDescriptorUpdateTemplate(rendererDevice.device, &templateInfo, nullptr,
                                         &layout->updateTemplate) != VK_SUCCESS) {
      vkDestroyDescriptorSetLayout(rendererDevice.device, layout->setLayout, nullptr);
      delete layout;
      return nullptr;
    }
  }
  layout->imageCount = key.imageCount;
  layout->canvasCount = key.canvasCount;
  layout->valueSize = key.valueSize;
  layout->valueStride = valueStrideFor(key.valueSize, uniformAlignment());
  // Unlike the template's offsets, these count from the start of the blob. With 32 bytes of values
  // the buffer info takes bytes 32 to 55 and the image infos begin at 56.
  layout->imageInfoOffset = key.valueSize > 0 ? key.valueSize + kDescriptorInfoSize : 0;
  layout->canvasInfoOffset = layout->imageInfoOffset + kDescriptorInfoSize * key.imageCount;
  layout->blobSize = bindingBlobSize(key);
  layoutCache.emplace(key, layout);
  return layout;
}

// Returns 0 with a set, or 1 when no pool could supply one. A reused set still holds the
// descriptors last written to it, so the caller has to update it before drawing.
int takeDescriptorSet(DescriptorLayout& layout, VkDescriptorSet& set) {
  {
    // Released before `poolMutex` is taken, so this function does not hold the two together.
    std::lock_guard lock(layout.mutex);
    if (!layout.freeSets.empty()) {
      set = layout.freeSets.back();
      layout.freeSets.pop_back();
      return 0;
    }
  }
  set = VK_NULL_HANDLE;
  std::lock_guard lock(poolMutex);
  // Tries the newest pool first. One whose counters suffice but whose allocation still fails is
  // passed over for the next.
  for (auto it = pools.rbegin(); it != pools.rend(); ++it) {
    if (it->setsLeft == 0 || it->imagesLeft < layout.imageCount ||
        it->canvasesLeft < layout.canvasCount)
      continue;
    if (allocateFrom(*it, layout, set)) return 0;
  }
  const std::uint32_t images = nextPoolImageCapacity(pools, layout.imageCount);
  const std::uint32_t canvases = nextPoolCanvasCapacity(layout.canvasCount);
  // A layout has at most one uniform buffer, so one per set is enough.
  const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kSetsPerPool},
                                         {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, images},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, canvases}};
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = kSetsPerPool;
  poolInfo.poolSizeCount = 3;
  poolInfo.pPoolSizes = sizes;
  DescriptorPoolEntry entry;
  if (vkCreateDescriptorPool(rendererDevice.device, &poolInfo, nullptr, &entry.pool) != VK_SUCCESS)
    return 1;
  entry.imageCapacity = entry.imagesLeft = static_cast<std::uint16_t>(images);
  entry.canvasesLeft = static_cast<std::uint16_t>(canvases);
  entry.setsLeft = kSetsPerPool;
  // If the list cannot grow, nothing else would remember the new pool, so it is destroyed here.
  try {
    pools.push_back(entry);
  } catch (const std::bad_alloc&) {
    vkDestroyDescriptorPool(rendererDevice.device, entry.pool, nullptr);
    return 1;
  }
  // The new pool was sized to hold at least this one layout, so its counters cannot run short
  // here.
  return allocateFrom(pools.back(), layout, set) ? 0 : 1;
}

// The set goes back to its layout and not to its pool, whose counters stay as they are. The GPU
// must be done with it, because the next `takeDescriptorSet` may hand it out at once.
void returnDescriptorSet(DescriptorLayout* layout, VkDescriptorSet set) {
  std::lock_guard lock(layout->mutex);
  layout->freeSets.push_back(set);
}

// A copy taken under the lock, so the caller can read it while other threads go on allocating.
std::vector<DescriptorPoolEntry> descriptorPoolsNow() {
  std::lock_guard lock(poolMutex);
  return pools;
}

// Deletes the `DescriptorLayout` objects along with their free lists, so pointers from
// `getDescriptorSetLayout` must not be used afterwards.
void destroyDescriptorLayouts() {
  std::lock_guard lock(layoutCacheMutex);
  for (auto& [key, layout] : layoutCache) {
    if (layout->updateTemplate)
      vkDestroyDescriptorUpdateTemplate(rendererDevice.device, layout->updateTemplate, nullptr);
    vkDestroyDescriptorSetLayout(rendererDevice.device, layout->setLayout, nullptr);
    delete layout;
  }
  layoutCache.clear();
}

// Destroying a pool frees its sets too, including those waiting in free lists, so no set may be
// taken from those lists after this.
void destroyDescriptorPools() {
  std::lock_guard lock(poolMutex);
  for (const DescriptorPoolEntry& entry : pools)
    vkDestroyDescriptorPool(rendererDevice.device, entry.pool, nullptr);
  pools.clear();
}

}  // namespace qh
