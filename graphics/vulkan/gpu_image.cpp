/*
 * Builds two-dimensional GPU images with a view and a small vertex buffer for drawing them,
 * records their barriers, and destroys them by use count. Each barrier starts from the layout,
 * access, stage and owner that the previous one stored, so barriers on one image must be recorded
 * in the order they will be submitted. The mutex covers just the use count and the released flag,
 * not that barrier state. Whichever of drop() and release() finds the image both released and
 * unused destroys it.
 */
#include "graphics/vulkan/gpu_image.h"

#include <cstring>
#include <new>

#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

// The result goes into the view and into later barriers. Formats other than the device's two depth
// formats count as colour.
std::uint32_t aspectOf(VkFormat format) {
  if (format == rendererDevice.depthFormat) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (format == rendererDevice.depthStencilFormat) {
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  }
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

bool createQuad(GpuImage& image, std::uint32_t width, std::uint32_t height,
                RecordingContext& context) {
  if (gpuTestSwitches.failQuadBuffer) return false;
  GpuBuffer& quad = image.quad;
  quad.cpuWrites = 1;
  // Allowing a transfer instead lets the allocator pick memory the CPU cannot map. The contents
  // then arrive by a copy, which is why the buffer also has transfer-destination usage. Its 32
  // bytes are four corners of two 4-byte floats.
  const VmaAllocationCreateFlags flags =
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT |
      VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT;
  if (!quad.create(32, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, flags,
                   0.5f)) {
    return false;
  }
  std::uint8_t* bytes = quad.upload(context);
  if (!bytes) return false;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // A 640 by 480 image gives 0,0, 0,480, 640,0, 640,480.
  const float vertices[8] = {0, 0, 0, h, w, 0, w, h};
  std::memcpy(bytes, vertices, sizeof vertices);
  image.quadWidth = w;
  image.quadHeight = h;
  const BarrierTarget vertexInput{VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
                                  rendererDevice.graphicsQueue};
  return quad.flush(vertexInput, context) == 0;
}

}  // namespace

GpuImage* allocateGpuImage() { return new (std::nothrow) GpuImage; }

int createGpuImage(VkExtent3D extent, VkFormat format, VkSampleCountFlagBits samples,
                   VkImageUsageFlags usage, GpuImage& image, RecordingContext& context,
                   float priority) {
  if (extent.width == 0 || extent.height == 0 || extent.depth == 0) return 1;
  if (gpuTestSwitches.failImageCreation) return 1;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = extent;
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = samples;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo allocationInfo{};
  allocationInfo.usage = VMA_MEMORY_USAGE_AUTO;
  allocationInfo.priority = priority;
  if (vmaCreateImage(rendererDevice.allocator, &info, &allocationInfo, &image.image,
                     &image.allocation, nullptr) != VK_SUCCESS) {
    // Null handles let destroy() skip the image when the caller gives up the record.
    image.image = VK_NULL_HANDLE;
    image.allocation = nullptr;
    return 1;
  }
  image.aspect = aspectOf(format);
  image.programLayout = (usage & VK_IMAGE_USAGE_STORAGE_BIT)
                            ? VK_IMAGE_LAYOUT_GENERAL
                            : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = image.image;
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = format;
  viewInfo.subresourceRange = {image.aspect, 0, 1, 0, 1};
  // The image and its allocation stay in the record on this failure; the caller's destroy() frees
  // them.
  if (vkCreateImageView(rendererDevice.device, &viewInfo, nullptr, &image.view) != VK_SUCCESS) {
    image.view = VK_NULL_HANDLE;
    return 2;
  }

  if (!createQuad(image, extent.width, extent.height, context)) {
    image.quad.destroy();
    return 3;
  }
  image.quadBinding = {image.quad.deviceBuffer, 0};
  image.use(context);  // alive until the quad's upload has run
  return 0;
}

// On the first barrier the target queue becomes the owner, so both families are equal and no
// ownership moves. The stored state describes what has been recorded, not what the GPU has
// reached.
int GpuImage::transition(VkImageLayout newLayout, const BarrierTarget& target,
                         RecordingContext& context) {
  if (!owner) owner = target.queue;
  GpuQueue& from = *owner;
  GpuQueue& to = *target.queue;
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = stage;
  barrier.srcAccessMask = access;
  barrier.dstStageMask = target.stage;
  barrier.dstAccessMask = target.access;
  barrier.oldLayout = layout;
  barrier.newLayout = newLayout;
  barrier.srcQueueFamilyIndex = from.family;
  barrier.dstQueueFamilyIndex = to.family;
  barrier.image = image;
  barrier.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  // A barrier that keeps the layout needs the third copy between families.
  recordOwnedBarrier(context, from, to, dependency, barrier.srcQueueFamilyIndex,
                     layout == newLayout);
  layout = newLayout;
  access = target.access;
  stage = target.stage;
  owner = &to;
  return 0;
}

int GpuImage::transitionForPrograms(GpuQueue* queue, RecordingContext& context) {
  VkAccessFlags2 reads = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  if (programLayout == VK_IMAGE_LAYOUT_GENERAL)
    reads |= VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
  return transition(programLayout, {reads, readerStages(readers, *queue), queue}, context);
}

void GpuImage::addReaders(ProgramReaders more) {
  // Nothing to do when every reader in `more` is already named.
  if ((readers | more) == readers) return;
  readers |= more;
  // Not with programs yet: the barrier that hands it to them names all.
  if (!owner || layout != programLayout) return;
  RecordingContext context;
  transitionForPrograms(owner, context);
  // With no queue in the result the lists were not moved in flight, so what the context took, such
  // as its command pool, is given back here.
  if (!queueSubmission(context).queue) releaseUnsubmitted(context.keepAlive);
}

// Each call adds one use and one list entry, so an image used twice in a context needs two drops.
bool GpuImage::use(RecordingContext& context) {
  if (!hold()) return false;
  context.keepAlive.images.push_back(this);
  return true;
}

bool GpuImage::hold() {
  std::lock_guard lock(mutex);
  // A released image can still gain uses while another use keeps it alive. At zero its destruction
  // has been decided, so it cannot be revived.
  if (useCount == 0 && released) return false;
  ++useCount;
  return true;
}

void GpuImage::drop() {
  bool destroyNow = false;
  {
    std::lock_guard lock(mutex);
    // Decided under the lock, so when two threads end the last two uses, just one of them sees
    // zero.
    destroyNow = --useCount == 0 && released;
  }
  if (destroyNow) destroy();  // after unlocking: the mutex goes with it
}

void GpuImage::release() {
  std::int32_t count = 0;
  {
    std::lock_guard lock(mutex);
    released = 1;
    // Read in the same locked step that sets the flag. If a use remains, the drop() that ends it
    // sees the flag and destroys the image; if none does, this call must.
    count = useCount;
  }
  if (count == 0) destroy();
}

// Frees at once, without waiting for the GPU, so no submitted work may still use the image. The
// record must come from `new`, and nothing may touch it afterwards.
void GpuImage::destroy() {
  quad.destroy();
  if (view) vkDestroyImageView(rendererDevice.device, view, nullptr);
  // A swapchain image has no allocation: its VkImage belongs to the swapchain.
  if (allocation) vmaDestroyImage(rendererDevice.allocator, image, allocation);
  delete this;
}

}  // namespace qh
