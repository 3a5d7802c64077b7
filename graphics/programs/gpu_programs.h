#pragma once

// The three kinds of GPU program: "Painter" (fragment), "Shaper" (vertex)
// and "GPUscript" (compute), loaded from baked entries on loader threads.
//
// Painters and Shapers are shared: their resource, every Material built on
// them and every program binding hold one share each, and the record (with
// its shader module) goes with the last, so a Material whose destruction is
// deferred, or a binding on a target, never reads a freed record.

#include <volk.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "graphics/programs/program_entry.h"

namespace qh {

struct DescriptorLayout;
struct Resource;

struct ProgramRecord {
  ProgramReflection reflection;
  VkShaderModule module = VK_NULL_HANDLE;
  DescriptorLayout* layout = nullptr;  // in the layout cache, never owned
  std::atomic<std::int32_t> shares{1};

  virtual ~ProgramRecord();
};

// Takes one more share; any thread.
void holdProgram(ProgramRecord* program);
// Drops one share; the last destroys the module and the record. Null: nothing.
void dropProgram(ProgramRecord* program);

struct Painter final : ProgramRecord {
  bool takesDye = false;  // "DyeOn" of 64 bytes and "DyeOff" of 16
  bool hasTexture = false;
  ValuePlace dyeOn;
  ValuePlace dyeOff;
  std::uint16_t textureIndex = 0;
};

struct Shaper final : ProgramRecord {
  ShaperInterface interface;
  std::uint16_t streamFlags = 0;
  std::int32_t streamCount = 0;
  ValuePlace matrix;  // {0, 0} without a "Matrix"
  // A built-in Shaper whose one use of "Matrix" is position x Matrix: its
  // draws may be merged with positions transformed on the CPU.
  bool matrixOnPositionOnly = false;
};

// A compute pipeline. Destroyed when both its release and its last use have
// happened (uses are taken under `mutex` and dropped by frame reclamation
// through `dropGpuScriptUse`).
struct GpuScript {
  ProgramReflection reflection;
  DescriptorLayout* layout = nullptr;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  std::mutex mutex;
  std::int32_t useCount = 0;
  bool destroyed = false;
};

// Entry-name builders, loaders and releases of the three kinds.
std::string shaperEntryName(std::string_view baseName, const Resource* resource);
std::string gpuScriptEntryName(std::string_view baseName, const Resource* resource);
std::string painterEntryName(std::string_view baseName, const Resource* resource);
void* loadPainter(const std::string& entryName, Resource* resource);
void* loadShaper(const std::string& entryName, Resource* resource);
void* loadGpuScript(const std::string& entryName, Resource* resource);
void releasePainter(void* payload);
void releaseShaper(void* payload);
void releaseGpuScript(void* payload);
// Frame reclamation's end of a GPUscript use (a `DeferredUse` drop).
void dropGpuScriptUse(void* gpuScript);

// "Painter" and "Shaper"; the engine registers "Material" after them, then
// "GPUscript".
void registerPainterAndShaperKinds();
void registerGpuScriptKind();

}  // namespace qh
