#pragma once

// The "Material" kind: a Shaper and a Painter joined into one graphics
// pipeline per canvas format the Material names. A Material has no archive
// entry: its resource name is its JSON descriptor, read on a loader thread.
//
// A Material on a material stack holds a use until the frame that pushed it
// completes (a `DeferredUse` with `dropMaterialUse`); the last of its release
// and its uses destroys it, with its shares of the two programs. Its release
// also marks its pipeline id dead, so that targets drop its bindings.

#include <volk.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json/value.h>

#include "graphics/vulkan/canvas_formats.h"

namespace qh {

struct Painter;
struct Resource;
struct Shaper;

// What a descriptor asks for.
struct MaterialSettings {
  std::string shaper = "*Texture2D";
  std::string painter = "*Texture";  // without the parameter text
  bool cull = false;
  bool opaque = false;
  std::array<bool, kCanvasFormatCount> formats{};
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
};

// Reads a descriptor (the resource's parameters; null reads as "{}"). False
// for an unknown format or fill mode, or a value with no text form (an
// object or array where a text is expected).
bool readMaterialDescriptor(const Json::Value& descriptor, MaterialSettings& settings);
// Reads "shaper" and "painter" alone; false when either has no text form.
bool readMaterialPrograms(const Json::Value& descriptor, MaterialSettings& settings);

struct Material {
  Shaper* shaper = nullptr;    // holding a share
  Painter* painter = nullptr;  // holding a share
  std::array<VkPipeline, kCanvasFormatCount> pipelines{};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::uint64_t pipelineId = 0;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  std::mutex mutex;  // guards useCount and destroyed
  std::int32_t useCount = 0;
  bool destroyed = false;
};

std::string materialEntryName(std::string_view baseName, const Resource* resource);
void* loadMaterial(const std::string& entryName, Resource* resource);
Material* buildMaterial(Resource* resource);
void releaseMaterial(void* payload);
// Ends one use taken by a stack push (frame reclamation).
void dropMaterialUse(void* material);

// Registers "Material" (between "Shaper" and "GPUscript").
void registerMaterialKind();

// The 27 built-in Materials as {name, descriptor}, in start-up order.
const std::vector<std::pair<std::string, std::string>>& builtinMaterialList();
// Gets each built-in's Resource (no reference) and registers its name.
void registerBuiltinMaterials();

}  // namespace qh
