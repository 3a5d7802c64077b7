#include "graphics/vulkan/pipeline_cache.h"

#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

VkPipelineCache pipelineCache = VK_NULL_HANDLE;

bool loadPipelineCache() {
  if (gpuTestSwitches.failPipelineCacheCreation) return true;
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  return vkCreatePipelineCache(rendererDevice.device, &info, nullptr, &pipelineCache) != VK_SUCCESS;
}

void destroyPipelineCache() {
  if (pipelineCache) vkDestroyPipelineCache(rendererDevice.device, pipelineCache, nullptr);
  pipelineCache = VK_NULL_HANDLE;
}

}  // namespace qh
