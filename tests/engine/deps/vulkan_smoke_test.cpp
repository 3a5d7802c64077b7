// volk, the software Vulkan driver and VMA, with the validation layer on.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <volk.h>

#define VMA_IMPLEMENTATION
#include <vk_mem_alloc.h>

#include <vector>

namespace qh {
namespace {

// Works upward from the loader to one buffer, then destroys everything in reverse order, since
// each object is made from the one before. The ASSERTs stop the test where a later step would use
// a handle that was never made.
TEST(Dependencies, VolkInstanceDeviceAndAllocator) {
  ASSERT_EQ(volkInitialize(), VK_SUCCESS);
  ASSERT_GE(volkGetInstanceVersion(), VK_API_VERSION_1_3);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instanceInfo.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance), VK_SUCCESS);
  // Until this call volk's instance-level pointers, such as vkEnumeratePhysicalDevices, are null;
  // the device-level ones wait for volkLoadDevice.
  volkLoadInstanceOnly(instance);

  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  ASSERT_GT(count, 0u);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  VkPhysicalDevice physical = devices[0];

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  // Vulkan gives each device at least one queue family, and nothing is submitted here, so family 0
  // will do whatever it supports.
  queueInfo.queueFamilyIndex = 0;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(physical, &deviceInfo, nullptr, &device), VK_SUCCESS);
  volkLoadDevice(device);

  // volk leaves no linked Vulkan prototypes, so VMA looks up the functions it needs through these
  // two.
  VmaVulkanFunctions functions{};
  functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  VmaAllocatorCreateInfo allocatorInfo{};
  allocatorInfo.vulkanApiVersion = VK_API_VERSION_1_3;
  allocatorInfo.physicalDevice = physical;
  allocatorInfo.device = device;
  allocatorInfo.instance = instance;
  allocatorInfo.pVulkanFunctions = &functions;
  VmaAllocator allocator = VK_NULL_HANDLE;
  ASSERT_EQ(vmaCreateAllocator(&allocatorInfo, &allocator), VK_SUCCESS);

  VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bufferInfo.size = 4096;
  bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo allocInfo{};
  allocInfo.usage = VMA_MEMORY_USAGE_AUTO;
  // With the AUTO usage, this flag is what makes VMA choose memory the CPU can map.
  allocInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
  // EXPECT rather than ASSERT: after a failure both handles are null, which vmaDestroyBuffer
  // accepts, and the teardown below still runs.
  EXPECT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &allocInfo, &buffer, &allocation, nullptr),
            VK_SUCCESS);
  vmaDestroyBuffer(allocator, buffer, allocation);

  vmaDestroyAllocator(allocator);
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
}

}  // namespace
}  // namespace qh
