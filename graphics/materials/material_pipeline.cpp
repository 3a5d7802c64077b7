/*
 * Builds Vulkan graphics pipelines for materials, drawn with dynamic rendering instead of a render
 * pass object. fillModeOf turns a mode name into a topology and polygon mode, the two kinds of
 * value that createMaterialPipeline reads from its state. The shaper's stream flags select rows of
 * kStreams as vertex inputs, and the target's formats decide the attachments and whether depth is
 * used. What is left dynamic must be set on the command buffer before drawing.
 */
#include "graphics/materials/material_pipeline.h"

#include <vector>

#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {
namespace {

// One tightly packed vertex buffer with a single attribute, so the stride is the format's size in
// bytes: two 4-byte floats make 8.
struct StreamFormat {
  VkFormat format;
  VkVertexInputRate rate;
  std::uint32_t stride;
};

// Indexed by the bit number in streamFlags, so the order must not change. Rows 6 and 7 repeat the
// layouts of 2 and 0 but are streams of their own, with separate bindings.
constexpr StreamFormat kStreams[10] = {
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 8},
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 8},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 12},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 12},
    {VK_FORMAT_R32G32B32A32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 16},
    {VK_FORMAT_R32G32B32A32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 16},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 12},
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 8},
    {VK_FORMAT_R32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 4},
    {VK_FORMAT_R32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 4},
};

}  // namespace

// Names must match exactly. On an unknown one it returns false and leaves both outputs untouched.
bool fillModeOf(std::string_view fillMode, VkPrimitiveTopology& topology, VkPolygonMode& polygon) {
  if (fillMode == "fill") {
    topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    polygon = VK_POLYGON_MODE_FILL;
  } else if (fillMode == "lines") {
    topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    polygon = VK_POLYGON_MODE_LINE;
  } else if (fillMode == "points") {
    topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    polygon = VK_POLYGON_MODE_POINT;
  } else {
    return false;
  }
  return true;
}

// Shaper and painter must be set, each with a module whose entry point is "main". On success the
// new pipeline is the caller's to destroy.
VkResult createMaterialPipeline(const MaterialPipelineState& state, VkFormat colourFormat,
                                VkFormat depthFormat, VkPipelineLayout layout,
                                VkPipelineCache cache, VkPipeline& pipeline) {
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::uint32_t bit = 0; bit < 10; ++bit) {
    if (!(state.shaper->streamFlags & (1u << bit))) continue;
    // Bindings and locations are numbered without gaps in rising bit order: flags 0b101 give bit 0
    // number 0 and bit 2 number 1. The shader's locations and the order of bound buffers must
    // follow this.
    const auto n = static_cast<std::uint32_t>(bindings.size());
    bindings.push_back({n, kStreams[bit].stride, kStreams[bit].rate});
    attributes.push_back({n, n, kStreams[bit].format, 0});
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  // Taken after the loop, since growing the vectors could move their data.
  vertexInput.pVertexBindingDescriptions = bindings.data();
  vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // The topology is also dynamic, but unless the device lifts the limit, the one set later must be
  // of this one's class: a triangle pipeline cannot draw lines.
  assembly.topology = state.topology;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  // The front face follows the target (the screen turns its rows over).
  const VkDynamicState dynamics[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                      VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
                                      VK_DYNAMIC_STATE_FRONT_FACE};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 4;
  dynamic.pDynamicStates = dynamics;

  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = state.polygonMode;
  raster.cullMode = state.cull ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
  // Ignored while the front face is dynamic.
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Widths other than 1 need the wideLines feature.
  raster.lineWidth = 1.0f;
  VkPipelineRasterizationLineStateCreateInfoEXT line{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
  line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
  // The line structure may be chained only when its extension is enabled; otherwise lines use the
  // device's default rasterization.
  if (state.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP &&
      lineRasterizationEnabled(rendererDevice.enabledExtensions))
    raster.pNext = &line;

  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  multisample.minSampleShading = 1.0f;

  // An undefined depth format means a target without depth: no test, no writes, and no depth state
  // passed below.
  const bool depth = depthFormat != VK_FORMAT_UNDEFINED;
  VkPipelineDepthStencilStateCreateInfo depthState{
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depthState.depthTestEnable = depth;
  depthState.depthWriteEnable = depth;
  // A fragment at the same depth as the stored one fails, so of two equal ones the first drawn
  // stays.
  depthState.depthCompareOp = VK_COMPARE_OP_LESS;
  depthState.minDepthBounds = 0.0f;
  depthState.maxDepthBounds = 1.0f;

  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                              VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (!state.opaque) {
    // Colours are premultiplied by their alpha.
    attachment.blendEnable = VK_TRUE;
    // The source is added unscaled, as alpha is already in it: red 0.5 at alpha 0.5 over red 1
    // gives 0.5 + 1 * 0.5 = 1.
    attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    // Coverage adds up without passing 1: alpha 0.5 over 0.5 gives 0.5 * 0.5 + 0.5 = 0.75.
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;

  VkPipelineShaderStageCreateInfo stages[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = state.shaper->module;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = state.painter->module;
  stages[1].pName = "main";

  // Stands in for a render pass, so rendering must begin with attachments of these same formats.
  // The stencil format stays undefined.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colourFormat;
  rendering.depthAttachmentFormat = depthFormat;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = depth ? &depthState : nullptr;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.basePipelineIndex = -1;
  const VkResult result =
      vkCreateGraphicsPipelines(rendererDevice.device, cache, 1, &info, nullptr, &pipeline);
  // A failed call leaves a null handle, never a stale one, and the result tells the reason.
  if (result != VK_SUCCESS) pipeline = VK_NULL_HANDLE;
  return result;
}

}  // namespace qh
