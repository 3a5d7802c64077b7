#pragma once

#include <volk.h>

#include <vk_mem_alloc.h>

#include <cstdint>

#include "graphics/vulkan/gpu_buffer.h"
#include "graphics/vulkan/program_readers.h"

namespace qh {

struct GpuImage;

// A picture's payload: its GPU image and its size in pixels.
struct ImagePayload {
  GpuImage* image = nullptr;
  double width = 0;
  double height = 0;
};

// CPU pixels (bytes B, G, R, A, rows tightly packed) in a host-visible
// staging buffer, on their way to a sampled GpuImage. Used on loader threads
// (pictures) and the game thread (text). The staging buffer is a block of
// imageStagingPool, which gets it back once the GPU has copied from it.
struct ImageUpload {
  VkBuffer staging = VK_NULL_HANDLE;
  std::uint8_t* mapped = nullptr;
  VmaAllocation allocation = nullptr;
  std::uint8_t coherent = 0;
  GpuBuffer block;  // where staging, mapped and allocation come from
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;
  // Who may read the picture: an Image may be bound to any program.
  ProgramReaders readers = kEveryProgramReads;

  // The staging buffer for width x height pixels; false when it cannot be made.
  bool createStaging(std::uint32_t pixelsWide, std::uint32_t pixelsHigh);
  // Gives the staging buffer of an upload that will not be finished back.
  void discard();

  // Makes the GpuImage in `holder` from the pixels: copies on the transfer
  // queue and hands the image to the graphics queue without waiting. Returns
  // 0, or 11 (staging flush), 12 (no image record; the holder's image is
  // none) or 16 to 18 (image, view, quad; the holder's record is to be
  // destroyed). The staging buffer is taken over in every case.
  int finish(bool srgb, ImagePayload& holder);
  int createImage(bool srgb, ImagePayload& holder);
};

}  // namespace qh
