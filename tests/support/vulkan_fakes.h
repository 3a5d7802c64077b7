#pragma once

// Recording stand-ins for Vulkan entry points, swapped into volk's function
// pointers, so that queue planning, barriers and reclamation run without a
// driver, or so that a real driver's call can be made to fail.

#include <volk.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qh::test {

// Swaps one of volk's function pointers for the life of the object.
template <typename Fn>
class ScopedVolkPointer {
 public:
  ScopedVolkPointer(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedVolkPointer() { slot_ = saved_; }
  ScopedVolkPointer(const ScopedVolkPointer&) = delete;
  ScopedVolkPointer& operator=(const ScopedVolkPointer&) = delete;
  Fn original() const { return saved_; }

 private:
  Fn& slot_;
  Fn saved_;
};

struct SemaphoreValue {
  VkSemaphore semaphore = VK_NULL_HANDLE;
  std::uint64_t value = 0;
  bool operator==(const SemaphoreValue&) const = default;
};

struct FakeSubmitInfo {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  std::vector<SemaphoreValue> waits;
  std::vector<SemaphoreValue> signals;
};

struct FakeSubmit {
  VkQueue queue = VK_NULL_HANDLE;
  std::vector<FakeSubmitInfo> infos;
};

struct FakeBarrier {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  bool isImage = false;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  std::uint32_t srcFamily = 0;
  std::uint32_t dstFamily = 0;
  VkImageLayout oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout newLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkPipelineStageFlags2 srcStage = 0;
  VkAccessFlags2 srcAccess = 0;
  VkPipelineStageFlags2 dstStage = 0;
  VkAccessFlags2 dstAccess = 0;
};

struct FakeCopy {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkBuffer source = VK_NULL_HANDLE;
  VkBuffer destinationBuffer = VK_NULL_HANDLE;
  VkImage destinationImage = VK_NULL_HANDLE;
};

// The code handed to a shader-module creation: its words when the pointer
// was 4-aligned as Vulkan requires.
struct FakeShaderCode {
  bool aligned = false;
  std::vector<std::uint32_t> words;
};

// A device that records what it is asked to do. One may exist at a time; its
// entry points may be called from several threads (tests read the records
// once those threads are done).
class FakeVulkan {
 public:
  FakeVulkan();
  ~FakeVulkan();
  FakeVulkan(const FakeVulkan&) = delete;
  FakeVulkan& operator=(const FakeVulkan&) = delete;

  // Handles made up for tests (never dereferenced).
  static VkDevice device();
  static VkQueue queue(int index);
  static VkSemaphore semaphore(int index);

  // How many times a faked entry point ran, by name without the "vk".
  int count(const std::string& call) const;

  std::vector<std::string> calls;
  std::vector<FakeSubmit> submits;
  std::vector<FakeBarrier> barriers;
  std::vector<FakeCopy> copies;
  std::vector<VkCommandPool> resetPools;
  std::vector<FakeShaderCode> shaderCodes;
  std::vector<VkSamplerCreateInfo> samplerInfos;

  // What the faked calls answer.
  VkResult createPoolResult = VK_SUCCESS;
  VkResult allocateResult = VK_SUCCESS;
  VkResult beginResult = VK_SUCCESS;
  VkResult endResult = VK_SUCCESS;
  VkResult resetPoolResult = VK_SUCCESS;
  VkResult submitResult = VK_SUCCESS;
  VkResult counterResult = VK_SUCCESS;
  VkResult waitResult = VK_SUCCESS;
  // Waits answered VK_TIMEOUT before waitResult applies (a slow GPU).
  int waitTimeouts = 0;
  VkResult imageViewResult = VK_SUCCESS;
  VkResult shaderModuleResult = VK_SUCCESS;
  VkResult computePipelineResult = VK_SUCCESS;
  VkResult samplerResult = VK_SUCCESS;
  // Counter values the timelines report; missing ones read as 0.
  std::map<VkSemaphore, std::uint64_t> timelineValues;

  // Every handle made so far, so that tests can tell them apart.
  std::uint64_t nextHandle = 0x1000;

 private:
  struct Saved;
  Saved* saved_;
};

}  // namespace qh::test
