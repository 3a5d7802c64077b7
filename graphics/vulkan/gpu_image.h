#pragma once

#include <volk.h>

#include <vk_mem_alloc.h>

#include <cstdint>
#include <mutex>

#include "graphics/vulkan/gpu_buffer.h"
#include "graphics/vulkan/program_readers.h"

namespace qh {

struct BarrierTarget;
struct RecordingContext;

// The one record of a GPU image: pictures, text, canvas images and the
// swapchain's images. The owner only releases it; whoever drops the last use
// destroys it, so it outlives every submitted frame that used it.
struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;  // null for swapchain images
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  GpuBuffer quad;  // (0,0) (0,h) (w,0) (w,h) as 32-bit float pairs
  VertexBinding quadBinding;
  float quadWidth = 0, quadHeight = 0;  // the quad's w and h, for draws built on the CPU
  std::mutex mutex;                     // guards useCount and released
  std::int32_t useCount = 0;
  std::uint8_t released = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The layout programs read it in: GENERAL for an image that can also be
  // bound as a storage image, so that sampled and storage use (in one pass,
  // in any order) meet one layout and need no change between them.
  VkImageLayout programLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // The programs that may read it: the barrier that hands it to programs
  // waits in their stages only. Every image can be drawn (by a Painter);
  // its maker names more, and binding it to a program adds that one.
  ProgramReaders readers = kPainterReads;
  VkAccessFlags2 access = 0;
  // A new image's memory comes from the host's allocator, which takes back
  // only memory the GPU is done with: its first barrier starts at the host.
  VkPipelineStageFlags2 stage = VK_PIPELINE_STAGE_2_HOST_BIT;
  GpuQueue* owner = nullptr;  // null until the first barrier

  // Records the barrier to `newLayout` and `target`, moving ownership
  // between queue families when the target's differs. Returns 0.
  int transition(VkImageLayout newLayout, const BarrierTarget& target, RecordingContext& context);
  // Records the barrier that leaves the image to its readers on `queue`:
  // sampled, and in GENERAL also read and written as a storage image.
  int transitionForPrograms(GpuQueue* queue, RecordingContext& context);
  // Adds readers (on the image's thread, outside any lock but the image
  // resource's). An image already handed to programs was handed to the
  // earlier ones only: a barrier of its own, queued before any work that
  // reads it from now on, hands it to the new ones too.
  void addReaders(ProgramReaders more);
  // Holds the image for the work recorded in `context`; false (and nothing
  // held) when the owner released it and nothing uses it any more.
  bool use(RecordingContext& context);
  // A use held outside any context (a bound slot); false, and nothing
  // held, as for use().
  bool hold();
  // Ends one use; the last one destroys a released image (after unlocking).
  void drop();
  // The owner gives the image up; destroyed at once when nothing uses it.
  void release();
  // Frees what the record holds, then the record itself.
  void destroy();
};

// A zeroed record, or null when there is no memory.
GpuImage* allocateGpuImage();

// Creates the image, its view and its quad into a zeroed record; the
// creating context holds one use. Returns 0, or 1 (zero extent, image or
// memory), 2 (view) or 3 (quad); the caller then destroys the record.
int createGpuImage(VkExtent3D extent, VkFormat format, VkSampleCountFlagBits samples,
                   VkImageUsageFlags usage, GpuImage& image, RecordingContext& context,
                   float priority);

}  // namespace qh
