#pragma once

// The record every draw lands on: the screen (one static instance) or a
// canvas. This header holds the data only; the pass, stack and drawing
// operations build on it. The game thread is the only user (or the loader
// drawing on a temporary target of its own).

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/staging.h"

namespace qh {

struct GpuImage;
struct Material;

// Four rows m0..m3, then the offset row o: c -> r m0 + g m1 + b m2 + a m3 + o.
struct Dye {
  std::array<float, 16> rows{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> offset{};
};

struct ScissorRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// One frame slot's arenas and recording context.
struct FrameRecord {
  StagingArena uniforms;
  StagingArena vertices;
  RecordingContext context;
};

inline constexpr std::int32_t kNoTopology = 0x7FFFFFFF;

struct RenderTarget {
  RecordingContext* context = nullptr;  // of the current frame record
  FrameRecord* frame = nullptr;
  VkViewport viewport{0, 0, 0, 0, 0, 1};
  double coordinateScale[2] = {0, 0};
  std::int32_t canvasFormat = 0;
  std::uint32_t frameCount = 0;
  std::uint32_t frameIndex = 0;
  std::uint32_t finishedIndex = 0;
  std::vector<FrameRecord> frames;
  BindingTable bindings;
  TargetBinding* boundBinding = nullptr;
  ProgramBinding* boundPainterHalf = nullptr;
  Material* boundMaterial = nullptr;
  const void* boundVertices = nullptr;
  std::vector<VkClearValue> clearValues;
  std::int32_t topology = kNoTopology;
  std::int32_t boundTopology = kNoTopology;
  std::vector<double> transforms = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::uint32_t transformTop = 0;
  std::uint8_t transformDirty = 1;
  std::array<float, 16> matrixBlock{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<VkSampler> samplers;
  std::vector<Material*> materials;  // an entry may be none
  std::vector<ScissorRect> scissors;
  std::vector<Dye> dyes;
  std::uint8_t dyeDirty = 1;
  std::int32_t useCount = 0;
  std::vector<GpuImage*> colourImages;
  std::vector<GpuImage*> depthImages;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The screen's target, and the one scripts draw on now.
extern RenderTarget screenTarget;
extern RenderTarget* currentTarget;

// The screen as scripts see it: the game-resolution canvas while game
// resolution is active, else the screen target. (The swapchain work plugs
// the canvas in here.)
RenderTarget& scriptScreenTarget();
extern RenderTarget* gameResolutionTarget;  // null while inactive

}  // namespace qh
