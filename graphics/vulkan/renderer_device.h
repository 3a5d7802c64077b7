#pragma once

#include <volk.h>

#include <vk_mem_alloc.h>

#include <memory>
#include <vector>

#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/vulkan_instance.h"

namespace qh {

// The renderer's device state, read by every GPU routine. `device` is null
// until a device was brought up.
struct RendererDevice {
  VkDevice device = VK_NULL_HANDLE;
  VmaAllocator allocator = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  NameSet enabledExtensions;
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  VkFormat depthStencilFormat = VK_FORMAT_UNDEFINED;
  std::vector<std::unique_ptr<GpuQueue>> queues;  // distinct queues, by family
  GpuQueue* presentQueue = nullptr;
  GpuQueue* graphicsQueue = nullptr;
  GpuQueue* transferQueue = nullptr;
  GpuQueue* computeQueue = nullptr;
};

extern RendererDevice rendererDevice;

// A resource's state for use on the graphics queue.
inline BarrierTarget onGraphics(VkAccessFlags2 access, VkPipelineStageFlags2 stage) {
  return {access, stage, rendererDevice.graphicsQueue};
}

// Bresenham lines: the KHR extension, or the EXT one it was promoted from
// (the same structures and values) where the driver or headers lack it.
inline constexpr const char* kKhrLineRasterization = "VK_KHR_line_rasterization";
inline constexpr const char* kExtLineRasterization = "VK_EXT_line_rasterization";
inline bool lineRasterizationEnabled(const NameSet& extensions) {
  return extensions.contains(kKhrLineRasterization) || extensions.contains(kExtLineRasterization);
}

// The window's surface; null until bring-up created it.
extern VkSurfaceKHR rendererSurface;

}  // namespace qh
