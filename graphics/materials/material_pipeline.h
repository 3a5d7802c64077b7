#pragma once

// The graphics pipeline of a Material for one canvas format: dynamic
// rendering, the Shaper's vertex streams, dynamic viewport, scissor and
// topology, and premultiplied-alpha blending unless opaque. Depth formats
// also test and write depth.

#include <volk.h>

#include <cstdint>
#include <string_view>

namespace qh {

struct Painter;
struct Shaper;

struct MaterialPipelineState {
  const Shaper* shaper = nullptr;
  const Painter* painter = nullptr;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
  bool cull = false;
  bool opaque = false;
};

// The topology and polygon mode of a "fillMode" text; false for any other.
bool fillModeOf(std::string_view fillMode, VkPrimitiveTopology& topology, VkPolygonMode& polygon);

// One pipeline; `depthFormat` is VK_FORMAT_UNDEFINED for colour-only formats.
VkResult createMaterialPipeline(const MaterialPipelineState& state, VkFormat colourFormat,
                                VkFormat depthFormat, VkPipelineLayout layout,
                                VkPipelineCache cache, VkPipeline& pipeline);

}  // namespace qh
