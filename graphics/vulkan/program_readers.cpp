/*
 * Turns the kinds of programs that read a resource into the pipeline stages a barrier has to name.
 * A shader stage gives one reader bit, a set of reader bits gives stages, and these are cut down
 * to what the queue can run, because Vulkan forbids a barrier to name stages its queue family
 * lacks. The functions keep no state; their results follow from the arguments.
 */
#include "graphics/vulkan/program_readers.h"

#include "graphics/vulkan/gpu_queue.h"

namespace qh {

// Expects a single stage bit. A combined mask, such as vertex with fragment (1 | 16 = 17), matches
// no case and gives no reader.
ProgramReaders readerOfShaderStage(std::uint32_t stage) {
  switch (stage) {
    case VK_SHADER_STAGE_FRAGMENT_BIT: return kPainterReads;
    case VK_SHADER_STAGE_VERTEX_BIT: return kShaperReads;
    case VK_SHADER_STAGE_COMPUTE_BIT: return kGpuScriptReads;
    default: return 0;
  }
}

VkPipelineStageFlags2 readerStages(ProgramReaders readers, const GpuQueue& queue) {
  VkPipelineStageFlags2 stages = 0;
  if (readers & kPainterReads) stages |= VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  if (readers & kShaperReads) stages |= VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT;
  if (readers & kGpuScriptReads) stages |= VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  // Vertex and compute readers on a compute-only queue leave just the compute stage; on a
  // transfer-only queue 0 is left, which is VK_PIPELINE_STAGE_2_NONE.
  return stages & stagesSupportedBy(queue.capabilities);
}

// A stage not listed here is masked out of readerStages without notice, so a new kind of reader
// needs its stage in both functions.
VkPipelineStageFlags2 stagesSupportedBy(VkQueueFlags capabilities) {
  // Stages every queue has.
  VkPipelineStageFlags2 stages =
      VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT |
      VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  const bool graphics = (capabilities & VK_QUEUE_GRAPHICS_BIT) != 0;
  const bool compute = (capabilities & VK_QUEUE_COMPUTE_BIT) != 0;
  // Graphics and compute queues can always transfer, whether or not they
  // report it.
  if (graphics || compute || (capabilities & VK_QUEUE_TRANSFER_BIT)) {
    stages |= VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT | VK_PIPELINE_STAGE_2_COPY_BIT |
              VK_PIPELINE_STAGE_2_CLEAR_BIT;
  }
  // Indirect dispatches read their arguments in this stage too, hence compute queues have it.
  if (graphics || compute) stages |= VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
  if (compute) stages |= VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  if (graphics) {
    // Blit and resolve are here and not with copy, since their commands need a graphics queue.
    stages |=
        VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT |
        VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
        VK_PIPELINE_STAGE_2_TESSELLATION_CONTROL_SHADER_BIT |
        VK_PIPELINE_STAGE_2_TESSELLATION_EVALUATION_SHADER_BIT |
        VK_PIPELINE_STAGE_2_GEOMETRY_SHADER_BIT |
        VK_PIPELINE_STAGE_2_PRE_RASTERIZATION_SHADERS_BIT |
        VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT |
        VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_RESOLVE_BIT;
  }
  return stages;
}

}  // namespace qh
