/*
 * Turns baked program entries into live Vulkan objects and frees them when their last user is
 * gone. Each loader allocates a record and passes it through loadProgramEntry, which reads the
 * reflection, finds the cached descriptor layout and makes a shader module. Painters and Shapers
 * keep that module and live by share count; a GPUscript needs it only until its compute pipeline
 * exists, and lives by a use count and a released flag under its own mutex. Loaders return null on
 * failure, with whatever they had made already freed. The register functions hand these loaders
 * and releases to the resource system.
 */
#include "graphics/programs/gpu_programs.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/bit_stream.h"
#include "core/log.h"
#include "core/stream.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

namespace qh {
namespace {

// The first word of a SPIR-V module. It is compared in host byte order, so a module with its bytes
// swapped is refused too.
constexpr std::uint32_t kSpirvMagic = 0x07230203;

// A loaded entry's shader module and reflection, filled into `record`.
// False on any failure (the record is left for the caller to free); the
// entry's bytes are freed before returning.
bool loadProgramEntry(const std::string& entryName, const Resource* resource,
                      VkShaderStageFlagBits stage, ProgramReflection& reflection,
                      DescriptorLayout*& layout, VkShaderModule& module, Shaper* shaper) {
  BakedComponent component;
  // The entry is read strictly in sequence: Shaper fields if wanted, then the reflection, then a
  // 64-bit code size, then the code. Reading one part too many or too few would shift everything
  // after it.
  if (loadBakedComponent(entryName, resource->name, component) != 0) return false;
  BitReader reader;
  reader.setStream(openBuffer(component.bytes, component.size, true));
  if (isNullStream(reader.stream())) {
    // No stream was opened, so the bytes are deleted by hand here; the later returns leave them to
    // the stream.
    delete[] component.bytes;
    return false;
  }
  if (shaper) {
    readShaperFields(reader, shaper->interface, shaper->streamFlags);
    // Counts the set bits among the low ten, clearing the lowest one each turn: 0x0B goes to 0x0A,
    // 0x08, then 0, which gives 3 streams. Higher flag bits are not counted.
    for (std::uint16_t flags = shaper->streamFlags & 0x3FF; flags; flags &= flags - 1)
      ++shaper->streamCount;
  }
  readProgramReflection(reader, reflection);
  // Set before the layout lookup because the stage is part of the key; addReaderOf in the bindings
  // also reads it from there.
  reflection.key.stage = stage;
  // The position is taken before the size is read, so it names the size field itself and not the
  // code behind it.
  const std::uint64_t sizeField = static_cast<std::uint64_t>(reader.stream().tell());
  const std::uint64_t spirvSize = reader.readU64();
  if (spirvSize == 0) return false;
  SpirvPlace place;
  if (!checkProgramEntry(reflection, sizeField, spirvSize, component.size, shaper != nullptr,
                         place)) {
    logError("Bad baked component " + entryName + " for " + resource->name);
    return false;
  }
  const std::uint8_t* code = component.bytes + place.offset;
  std::uint32_t firstWord = 0;
  std::memcpy(&firstWord, code, sizeof firstWord);
  // A module the driver would refuse; lavapipe does not check.
  if (firstWord != kSpirvMagic) return false;
  // The layout belongs to the cache, so a failure after this point has nothing to give back for
  // it.
  layout = getDescriptorSetLayout(reflection.key);
  if (!layout) return false;

  // Vulkan wants the code 4-aligned; it follows strings of any length, so it
  // is copied once when it is not.
  std::vector<std::uint32_t> aligned;
  const std::uint32_t* words = reinterpret_cast<const std::uint32_t*>(code);
  // Code at an address ending in 6 leaves 2 modulo 4 and is copied. The buffer is sized in words
  // but filled in bytes, so the copy relies on a size that is a multiple of 4: 1000 bytes need 250
  // words.
  if (reinterpret_cast<std::uintptr_t>(code) % 4 != 0) {
    try {
      aligned.resize(place.size / 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::memcpy(aligned.data(), code, place.size);
    words = aligned.data();
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = place.size;
  info.pCode = words;
  // Vulkan reads the code only during this call, so both the aligned copy and the entry's bytes
  // may go once it returns.
  return vkCreateShaderModule(rendererDevice.device, &info, nullptr, &module) == VK_SUCCESS;
}

template <typename Record>
Record* newRecord() {
  auto* record = new (std::nothrow) Record;
  if (!record) logError("OOM");
  return record;
}

// Accepts a half-made script: handles still null are skipped, so loadGpuScript can use it after a
// failed step. The descriptor layout stays in its cache.
void destroyGpuScript(GpuScript* script) {
  if (script->pipeline) vkDestroyPipeline(rendererDevice.device, script->pipeline, nullptr);
  if (script->pipelineLayout)
    vkDestroyPipelineLayout(rendererDevice.device, script->pipelineLayout, nullptr);
  delete script;
}

}  // namespace

ProgramRecord::~ProgramRecord() {
  // The module is still null when loading failed before it was created.
  if (module) vkDestroyShaderModule(rendererDevice.device, module, nullptr);
}

void holdProgram(ProgramRecord* program) {
  // Relaxed order is enough because the caller must already be covered by a share, so the count
  // cannot reach zero meanwhile.
  if (program) program->shares.fetch_add(1, std::memory_order_relaxed);
}

void dropProgram(ProgramRecord* program) {
  // fetch_sub gives the count before the drop, so 1 means this was the last share. The acquire and
  // release order makes the other holders' writes visible before the record is deleted.
  if (program && program->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete program;
}

std::string shaperEntryName(std::string_view baseName, const Resource*) {
  return shaperEntryText(baseName);
}

std::string gpuScriptEntryName(std::string_view baseName, const Resource*) {
  return gpuScriptEntryText(baseName);
}

std::string painterEntryName(std::string_view baseName, const Resource* resource) {
  return painterEntryText(baseName, resource ? std::string_view(resource->name) : "");
}

void* loadPainter(const std::string& entryName, Resource* resource) {
  // A new record starts with one share, which belongs to the resource and is dropped by
  // releasePainter.
  Painter* painter = newRecord<Painter>();
  if (!painter) return nullptr;
  if (!loadProgramEntry(entryName, resource, VK_SHADER_STAGE_FRAGMENT_BIT, painter->reflection,
                        painter->layout, painter->module, nullptr)) {
    // Nobody else has seen the record yet, so it is deleted directly; its destructor frees a
    // module if there is one.
    delete painter;
    return nullptr;
  }
  const auto& values = painter->reflection.values;
  // Both values must exist with the exact sizes. With a DyeOn of 64 bytes and a DyeOff of 12, both
  // places are recorded but takesDye stays false.
  if (auto dyeOn = values.find("DyeOn"); dyeOn != values.end()) {
    painter->dyeOn = dyeOn->second;
    if (auto dyeOff = values.find("DyeOff"); dyeOff != values.end()) {
      painter->dyeOff = dyeOff->second;
      painter->takesDye = painter->dyeOn.size == 64 && painter->dyeOff.size == 16;
    }
  }
  const auto& images = painter->reflection.images;
  if (auto texture = images.find("Texture"); texture != images.end()) {
    // Index 0 is a valid image index, so this flag is what tells a Texture at 0 from none at all.
    painter->hasTexture = true;
    painter->textureIndex = texture->second;
  }
  return painter;
}

void* loadShaper(const std::string& entryName, Resource* resource) {
  Shaper* shaper = newRecord<Shaper>();
  if (!shaper) return nullptr;
  // Passing the shaper itself makes loadProgramEntry read the interface and stream flags that only
  // Shaper entries carry.
  if (!loadProgramEntry(entryName, resource, VK_SHADER_STAGE_VERTEX_BIT, shaper->reflection,
                        shaper->layout, shaper->module, shaper)) {
    delete shaper;
    return nullptr;
  }
  const auto& values = shaper->reflection.values;
  if (auto matrix = values.find("Matrix"); matrix != values.end()) shaper->matrix = matrix->second;
  if (resource) {
    const std::string& name = resource->name;
    shaper->matrixOnPositionOnly = name == "*Texture2D" || name == "*Solid2D" ||
                                   name == "*Points2D" || name == "*PointsTexture2D";
  }
  return shaper;
}

void* loadGpuScript(const std::string& entryName, Resource* resource) {
  GpuScript* script = newRecord<GpuScript>();
  if (!script) return nullptr;
  // Kept out of the record because the pipeline no longer needs the module once it has been
  // created.
  VkShaderModule module = VK_NULL_HANDLE;
  if (!loadProgramEntry(entryName, resource, VK_SHADER_STAGE_COMPUTE_BIT, script->reflection,
                        script->layout, module, nullptr)) {
    if (module) vkDestroyShaderModule(rendererDevice.device, module, nullptr);
    delete script;
    return nullptr;
  }
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  // A single set holds the value block, images and canvases together.
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &script->layout->setLayout;
  bool made = vkCreatePipelineLayout(rendererDevice.device, &layoutInfo, nullptr,
                                     &script->pipelineLayout) == VK_SUCCESS;
  if (made) {
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = script->pipelineLayout;
    made = vkCreateComputePipelines(rendererDevice.device, VK_NULL_HANDLE, 1, &pipelineInfo,
                                    nullptr, &script->pipeline) == VK_SUCCESS;
    // Makes sure destroyGpuScript skips the pipeline and frees only the layout.
    if (!made) script->pipeline = VK_NULL_HANDLE;
  }
  // Runs whether or not the pipeline was made, so neither path keeps the module.
  vkDestroyShaderModule(rendererDevice.device, module, nullptr);
  if (!made) {
    logError("GPU script fail");
    destroyGpuScript(script);
    return nullptr;
  }
  return script;
}

// The cast must name the type the loader returned, since a void pointer carries no type; only then
// is it converted to the base record.
void releasePainter(void* payload) { dropProgram(static_cast<Painter*>(payload)); }

void releaseShaper(void* payload) { dropProgram(static_cast<Shaper*>(payload)); }

void releaseGpuScript(void* payload) {
  auto* script = static_cast<GpuScript*>(payload);
  if (!script) return;
  std::int32_t uses = 0;
  {
    std::lock_guard lock(script->mutex);
    // The flag is set and the count read under one lock, so exactly one side destroys the script.
    // With 2 uses left, nothing happens here; the drops take the count to 1 and then 0, and the
    // second one destroys it.
    script->destroyed = true;
    uses = script->useCount;
  }
  if (uses == 0) destroyGpuScript(script);
}

void dropGpuScriptUse(void* gpuScript) {
  auto* script = static_cast<GpuScript*>(gpuScript);
  bool destroyNow = false;
  {
    std::lock_guard lock(script->mutex);
    // The decrement comes first in the condition, so it happens whether or not the script has been
    // released.
    destroyNow = --script->useCount == 0 && script->destroyed;
  }
  // Done after unlocking because the mutex is inside the script being deleted.
  if (destroyNow) destroyGpuScript(script);
}

void registerPainterAndShaperKinds() {
  registerResourceKind("Painter", painterEntryName, loadPainter, releasePainter);
  registerResourceKind("Shaper", shaperEntryName, loadShaper, releaseShaper);
}

void registerGpuScriptKind() {
  registerResourceKind("GPUscript", gpuScriptEntryName, loadGpuScript, releaseGpuScript);
}

}  // namespace qh
