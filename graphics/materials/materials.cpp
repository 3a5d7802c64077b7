/*
 * Turns a JSON descriptor into a Material and manages its life until the last use ends. Loading
 * goes through `buildMaterial`, which takes the Shaper, then the Painter variant that suits it,
 * then checks the settings and device limits, and last makes the layout and the pipelines. A
 * failure on the way hands the partly filled record to `destroyMaterial`. After that the
 * Material's own mutex decides whether its release or the last dropped use frees it. The built-in
 * Materials are descriptors as well, generated from a small table and registered under short
 * names.
 */
#include "graphics/materials/materials.h"

#include <memory>
#include <new>

#include "core/log.h"
#include "graphics/materials/material_pipeline.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"

namespace qh {
namespace {

std::mutex pipelineIdMutex;
// Counts upwards and hands out each value once, so an id marked dead is not given to a later
// Material.
std::uint64_t nextPipelineId = 0;  // under pipelineIdMutex

// The text form of a value: strings as they are, true and false, numbers in
// decimal, null as "". Objects and arrays have none.
bool textOf(const Json::Value& value, std::string& text) {
  switch (value.type()) {
    case Json::nullValue: text.clear(); return true;
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue: text = value.asString(); return true;
    default: return false;
  }
}

// An absent key succeeds and leaves `text` at the caller's default. A key present with null
// succeeds too but clears it, so "shaper":null asks for an empty name and not for the default
// Shaper.
bool readText(const Json::Value& descriptor, const char* key, std::string& text) {
  if (!descriptor.isObject() || !descriptor.isMember(key)) return true;
  return textOf(descriptor[key], text);
}

bool selectFormat(const Json::Value& value, MaterialSettings& settings) {
  std::string name;
  if (!textOf(value, name)) return false;
  const int index = findCanvasFormat(name);
  if (index == kNoCanvasFormat) return false;
  settings.formats[static_cast<std::size_t>(index)] = true;
  return true;
}

// Takes the payload of a hard dependency of `material`, with a share. A name
// nested too deep to read names no program: none, as for one that failed.
template <typename Program>
Program* takeProgram(Resource* material, std::string_view kind, const std::string& name) {
  Resource* resource = nullptr;
  try {
    resource = getResource(kind, name);
  } catch (const UnreadableResourceName&) {
    return nullptr;
  }
  // The dependency is recorded before the payload is looked at, so it stands even if the program
  // turns out to have none. Reading the payload and taking the share then happen under one lock,
  // leaving no gap in which another holder of the mutex could change it.
  addHardResourceDependency(material, resource);
  std::lock_guard lock(resource->mutex);
  auto* program = static_cast<Program*>(resource->payload);
  holdProgram(program);
  return program;
}

// Also accepts a half-built Material: pipelines and layout that were not made are null and
// skipped. The caller must not hold `material->mutex`, which is deleted here.
void destroyMaterial(Material* material) {
  for (VkPipeline pipeline : material->pipelines)
    if (pipeline) vkDestroyPipeline(rendererDevice.device, pipeline, nullptr);
  if (material->layout) vkDestroyPipelineLayout(rendererDevice.device, material->layout, nullptr);
  dropProgram(material->shaper);
  dropProgram(material->painter);
  delete material;
}

// Whether pipelines for `index` can be made on this device.
bool formatUsable(int index, bool opaque) {
  const CanvasFormatSupport& support = canvasFormatSupport[static_cast<std::size_t>(index)];
  // Blending is used unless the Material is opaque, so a format that can be rendered to but not
  // blended still serves opaque ones.
  return support.colourAttachment && (opaque || support.blend);
}

// Whether the device can bind the programs' canvases (storage images) at
// once; a WARNING names the first program that has more than it allows.
bool canvasesBindable(const Material& material, const std::string& shaperName,
                      const std::string& painterName) {
  // Reads both layouts without a check, so the caller must have ruled out null ones. The per-stage
  // limit applies to each program alone and the set limit to their sum. With limits of 4 and 6, a
  // Shaper with 3 canvases and a Painter with 4 each pass the first test, but 7 exceeds 6 and the
  // Painter is named.
  const VkPhysicalDeviceLimits& limits = rendererDevice.properties.properties.limits;
  const std::uint32_t shaperCanvases = material.shaper->layout->canvasCount;
  const std::uint32_t painterCanvases = material.painter->layout->canvasCount;
  const std::uint32_t perStage = limits.maxPerStageDescriptorStorageImages;
  const std::string* named = nullptr;
  if (shaperCanvases > perStage) {
    named = &shaperName;
  } else if (painterCanvases > perStage ||
             shaperCanvases + painterCanvases > limits.maxDescriptorSetStorageImages) {
    named = &painterName;
  }
  if (named) logWarning(*named + " has more canvases than this device can bind");
  return !named;
}

}  // namespace

bool readMaterialPrograms(const Json::Value& descriptor, MaterialSettings& settings) {
  return readText(descriptor, "shaper", settings.shaper) &&
         readText(descriptor, "painter", settings.painter);
}

bool readMaterialDescriptor(const Json::Value& descriptor, MaterialSettings& settings) {
  // Starts from the defaults, so nothing from an earlier read of `settings` survives. On failure
  // the fields read so far stay filled in.
  settings = MaterialSettings{};
  std::string cull = "false", opaque = "false", fillMode = "fill";
  if (!readMaterialPrograms(descriptor, settings) || !readText(descriptor, "cull", cull) ||
      !readText(descriptor, "opaque", opaque) || !readText(descriptor, "fillMode", fillMode))
    return false;
  // Just the exact text "true" switches a flag on. JSON true has that text form; 1 or "TRUE"
  // leaves the flag off without an error.
  settings.cull = cull == "true";
  settings.opaque = opaque == "true";
  if (descriptor.isObject() && descriptor.isMember("formats")) {
    const Json::Value& formats = descriptor["formats"];
    if (formats.isArray()) {
      // One unknown element fails the whole descriptor. An empty array passes and selects nothing,
      // which leads to a Material without pipelines.
      for (const Json::Value& element : formats)
        if (!selectFormat(element, settings)) return false;
    } else if (!selectFormat(formats, settings)) {
      return false;
    }
  } else {
    settings.formats[0] = settings.formats[12] = true;
  }
  return fillModeOf(fillMode, settings.topology, settings.polygonMode);
}

std::string materialEntryName(std::string_view, const Resource*) { return {}; }

void* loadMaterial(const std::string&, Resource* resource) {
  const std::string& name = resource->name;
  // The brace must be the very first character; a name with one further in is refused as well.
  if (name.find('{') != 0) return nullptr;  // a Material's name is its JSON alone
  return buildMaterial(resource);
}

Material* buildMaterial(Resource* resource) {
  // Whatever leaves early (a failure, or a throw past the programs) takes
  // the record and its program shares with it.
  std::unique_ptr<Material, void (*)(Material*)> material(new (std::nothrow) Material,
                                                          destroyMaterial);
  if (!material) {
    logError("OOM");
    return nullptr;
  }
  // The programs become dependencies first; the rest of the descriptor is
  // read after, so a bad "formats" or "fillMode" fails with them held.
  MaterialSettings settings;
  // When the programs cannot be read, the Shaper stays null, and the check after the Painter step
  // turns that into a failed load.
  if (readMaterialPrograms(resource->parameters, settings))
    material->shaper = takeProgram<Shaper>(resource, "Shaper", settings.shaper);
  std::string painterName;
  // The Painter's resource name depends on the Shaper's interface, so the Shaper has to be taken
  // first. Without one the name stays empty and no Painter is requested.
  if (material->shaper)
    painterName = painterVariantName(settings.painter, material->shaper->interface);
  if (!painterName.empty())
    material->painter = takeProgram<Painter>(resource, "Painter", painterName);
  // The descriptor's own faults fail the Material silently.
  if (!material->shaper || !material->painter || !material->shaper->layout ||
      !material->painter->layout || !readMaterialDescriptor(resource->parameters, settings))
    return nullptr;
  material->topology = settings.topology;
  if (!canvasesBindable(*material, settings.shaper, settings.painter)) return nullptr;

  // The position in this array is the set number: the Painter's descriptors are set 0 and the
  // Shaper's set 1. Shaders and descriptor binding calls must agree with that order.
  const VkDescriptorSetLayout sets[2] = {material->painter->layout->setLayout,
                                         material->shaper->layout->setLayout};
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 2;
  layoutInfo.pSetLayouts = sets;
  if (vkCreatePipelineLayout(rendererDevice.device, &layoutInfo, nullptr, &material->layout) !=
      VK_SUCCESS) {
    // Put back to null so that `destroyMaterial`, which runs on return, does not try to destroy a
    // layout that was not made.
    material->layout = VK_NULL_HANDLE;
    logError("Material fail");
    return nullptr;
  }
  const MaterialPipelineState state{material->shaper,     material->painter, settings.topology,
                                    settings.polygonMode, settings.cull,     settings.opaque};
  // Skipped formats keep a null pipeline and do not fail the load, so a Material can succeed with
  // fewer pipelines than it asked for. A pipeline that should work but cannot be made fails the
  // whole Material, and those already stored are destroyed with it.
  for (int index = 0; index < kCanvasFormatCount; ++index) {
    // A format the device cannot render into gets no pipeline.
    if (!settings.formats[static_cast<std::size_t>(index)] || !formatUsable(index, settings.opaque))
      continue;
    const VkFormat depth =
        isDepthCanvasFormat(index) ? rendererDevice.depthFormat : VK_FORMAT_UNDEFINED;
    if (createMaterialPipeline(
            state, canvasFormatToVkFormat(index), depth, material->layout, pipelineCache,
            material->pipelines[static_cast<std::size_t>(index)]) != VK_SUCCESS) {
      logError("Material fail");
      return nullptr;
    }
  }
  // Numbered last, so a failed build uses up no id. The lock protects the shared counter; the
  // Material itself is not yet visible to others.
  std::lock_guard lock(pipelineIdMutex);
  material->pipelineId = nextPipelineId++;
  return material.release();
}

void releaseMaterial(void* payload) {
  auto* material = static_cast<Material*>(payload);
  if (!material) return;
  // Done at release even while uses remain, so bindings can be dropped without waiting for the
  // last frame that draws with the Material.
  markPipelineIdDead(material->pipelineId);
  std::int32_t uses = 0;
  {
    // The flag is set and the count read in one locked step, so either this call or the last
    // `dropMaterialUse` destroys the Material, not both. With two uses left, `uses` is 2 and
    // nothing is freed here; the drops take the count to 1 and then 0, and the second one destroys
    // it.
    std::lock_guard lock(material->mutex);
    material->destroyed = true;
    uses = material->useCount;
  }
  if (uses == 0) destroyMaterial(material);
}

void dropMaterialUse(void* payload) {
  auto* material = static_cast<Material*>(payload);
  bool destroyNow = false;
  {
    std::lock_guard lock(material->mutex);
    // The decrement comes first in the condition, so it happens whether or not the Material was
    // released. A count of 0 before release just means that it is idle.
    destroyNow = --material->useCount == 0 && material->destroyed;
  }
  if (destroyNow) destroyMaterial(material);  // after unlocking: the mutex goes with it
}

void registerMaterialKind() {
  registerResourceKind("Material", materialEntryName, loadMaterial, releaseMaterial);
}

const std::vector<std::pair<std::string, std::string>>& builtinMaterialList() {
  // Built once, on the first call; later calls return the same list.
  static const std::vector<std::pair<std::string, std::string>> list = [] {
    struct Row {
      const char* base;
      const char* shaper;  // "" for none
      const char* painter;
      const char* fillMode;  // "" for none
    };
    constexpr Row kRows[] = {
        {"Texture2D", "", "Texture", ""},
        {"LinesTexture2D", "", "Texture", "lines"},
        {"PointsTexture2D", "PointsTexture2D", "Texture", "points"},
        {"Solid2D", "Solid2D", "Solid", ""},
        {"Lines2D", "Solid2D", "Solid", "lines"},
        {"Points2D", "Points2D", "Solid", "points"},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Row& row : kRows) {
      // The variants run plain, opaque, dyed, opaque and dyed. For the "Texture2D" row, variant 0
      // gives "*Texture2D" with "{}", and variant 3 gives "*OpaqueDyedTexture2D" with
      // {"painter":"*DyedTexture","opaque":true}.
      for (int variant = 0; variant < 4; ++variant) {
        const bool opaque = variant == 1 || variant == 3;
        const bool dyed = variant >= 2;
        std::string name =
            std::string("*") + (opaque ? "Opaque" : "") + (dyed ? "Dyed" : "") + row.base;
        std::vector<std::string> members;
        if (*row.shaper) members.push_back(std::string("\"shaper\":\"*") + row.shaper + "\"");
        // The undyed "*Texture" is what `MaterialSettings` defaults to, so it is left out. An
        // empty shaper or fill mode in a row is left to its default in the same way.
        if (dyed || std::string_view(row.painter) != "Texture")
          members.push_back(std::string("\"painter\":\"*") + (dyed ? "Dyed" : "") + row.painter +
                            "\"");
        if (*row.fillMode) members.push_back(std::string("\"fillMode\":\"") + row.fillMode + "\"");
        if (opaque) members.push_back("\"opaque\":true");
        std::string descriptor = "{";
        for (std::size_t i = 0; i < members.size(); ++i) descriptor += (i ? "," : "") + members[i];
        descriptor += "}";
        entries.emplace_back(std::move(name), std::move(descriptor));
      }
    }
    // These three do not fit the variant scheme; with the 6 rows of 4 variants they make up the
    // 27.
    entries.emplace_back("*PixelUpscale2D",
                         "{\"painter\":\"*PixelUpscale\",\"opaque\":true,\"formats\":\"Screen\"}");
    entries.emplace_back("*Erase2D",
                         "{\"shaper\":\"*Solid2D\",\"painter\":\"*Erase\",\"opaque\":true}");
    entries.emplace_back("*CopySRGB2D",
                         "{\"shaper\":\"*Texture2D\",\"painter\":\"*Texture\",\"opaque\":true,"
                         "\"formats\":\"sRGBA\"}");
    return entries;
  }();
  return list;
}

void registerBuiltinMaterials() {
  std::vector<std::pair<Resource*, std::string>> names;
  // Each Resource is requested by its descriptor, and the short names are then attached to them in
  // a single call.
  for (const auto& [name, descriptor] : builtinMaterialList())
    names.emplace_back(getResource("Material", descriptor), name);
  registerResourceNames(names);
}

}  // namespace qh
