#include "graphics/frame/frame_drawing.h"

#include <volk.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/engine_requests.h"
#include "core/frame_loop.h"
#include "core/game_resolution.h"
#include "core/log.h"
#include "graphics/drawing/canvas.h"
#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/frame/game_resolution_canvas.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/swapchain.h"
#include "resources/resource.h"
#include "resources/resource_name.h"

namespace qh {

Resource* upscaleMaterial = nullptr;
GameCanvasCounters gameCanvasCounters;

namespace {

bool acquiredOrSuboptimal(VkResult result) {
  return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// A value of two floats, written when the program has it at that size.
bool hasPairValue(const ProgramRecord& program, const char* name) {
  auto place = program.reflection.values.find(name);
  return place != program.reflection.values.end() && place->second.size == 8;
}

void writePair(const ProgramRecord& program, ProgramBinding& half, const char* name, float x,
               float y) {
  const float pair[2] = {x, y};
  std::memcpy(half.values() + program.reflection.values.at(name).offset, pair, sizeof pair);
}

ScissorRect intersect(const ScissorRect& a, const ScissorRect& b) {
  const std::int32_t left = std::max(a.x, b.x);
  const std::int32_t top = std::max(a.y, b.y);
  const std::int32_t right = std::min(a.x + a.width, b.x + b.width);
  const std::int32_t bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

// Draws the finished game-resolution canvas into the game area of the
// screen. Skipped while the Material is not loaded or has no binding.
void drawGameResolutionCanvas(RenderTarget& canvas) {
  if (!upscaleMaterial) return;
  std::lock_guard lock(upscaleMaterial->mutex);
  auto* material = static_cast<Material*>(upscaleMaterial->payload);
  if (!material) return;
  RenderTarget& screen = screenTarget;
  TargetBinding* binding = screen.findBinding(*material);
  if (!binding) return;
  const GameResolutionState& applied = appliedGameResolution();
  const GameViewport area = computeGameArea(applied);
  Painter& painter = *material->painter;
  // Each size goes to whichever halves declare it, the Shaper's too.
  const std::pair<const ProgramRecord*, ProgramBinding*> halves[] = {
      {material->shaper, &binding->shaper}, {&painter, &binding->painter}};
  for (const auto& [program, half] : halves) {
    if (!program || !half->values()) continue;
    const std::tuple<const char*, std::uint32_t, std::uint32_t> sizes[] = {
        {"textureSize", applied.gameWidth, applied.gameHeight},
        {"viewportSize", applied.drawableWidth, applied.drawableHeight}};
    for (const auto& [name, x, y] : sizes) {
      if (!hasPairValue(*program, name)) continue;
      writePair(*program, *half, name, static_cast<float>(x), static_cast<float>(y));
      half->valuesDirty = true;
    }
  }
  if (!painter.reflection.images.empty()) {
    GpuImage* image = canvasImage(canvas);
    if (!image || !bindImageSlot(binding->painter, 0, *image, screen.samplers.back())) return;
  }
  // The screen reads y upward as the canvas does: the canvas's row 0 lands
  // on the game area's bottom row, game area y rows above the window's
  // bottom, where the pointer conversion counts from.
  screen.pushTransform();
  screen.translate(area.gameAreaX, area.gameAreaY);
  screen.scale(area.gameAreaWidth, area.gameAreaHeight);
  screen.setMaterial(material);
  const ScissorRect gameArea{area.gameAreaX, area.gameAreaY,
                             static_cast<std::int32_t>(area.gameAreaWidth),
                             static_cast<std::int32_t>(area.gameAreaHeight)};
  const ScissorRect scissor = intersect(gameArea, screen.scissors.back());
  screen.scissors.push_back(scissor);
  screen.applyScissor(scissor);
  if (screen.bindVertexStreams(&fullScreenTriangleMesh, fullScreenTriangleMesh,
                               fullScreenTriangleMesh) == kStreamsBound &&
      screen.draw(3, 1))
    ++gameCanvasCounters.drawn;
  if (screen.scissors.size() > 1) {
    screen.scissors.pop_back();
    screen.applyScissor(screen.scissors.back());
  }
  screen.popTransform();
  screen.transformDirty = 1;
}

// The game-resolution canvas where a copy shows it exactly as the default
// upscale draws it: that draw samples every texel at its centre, so at a
// scale of one in both directions (the game area the game's own size, all
// inside the window) each window pixel shows one canvas pixel unchanged,
// whatever the sampler. The canvas's rows land upside down (the screen
// counts its framebuffer rows from the top, the canvas from the bottom):
// canvas row r on window row height - game area y - 1 - r. Anything else
// (another Material, a scale, an area the window cuts, a Material not yet
// loaded) is left to the draw.
struct CanvasCopy {
  GpuImage* image = nullptr;
  std::int32_t left = 0, top = 0;  // the window pixel of canvas row h - 1, column 0
  std::uint32_t width = 0, height = 0;
  bool bars = false;  // the game area leaves part of the window to the clear colour
};

// The record name of the default upscale, the one Material whose draw the
// copy stands for: its descriptor as the registry normalises it. The
// engine's upscale is always that one, a test's may be another; a record's
// name is fixed for its life, so telling them apart takes no lock.
const std::string& defaultUpscaleName() {
  static const std::string name = [] {
    for (const auto& [registered, descriptor] : builtinMaterialList())
      if (registered == "*PixelUpscale2D") {
        Json::Value parameters;
        return parseResourceName(descriptor, parameters).value_or(std::string());
      }
    return std::string();
  }();
  return name;
}

// The copy's regions, kept from frame to frame: grown once, not per frame.
std::vector<VkImageCopy> canvasRowCopies;

bool findCanvasCopy(RenderTarget& canvas, CanvasCopy& copy) {
  if (gpuTestSwitches.drawGameResolutionCanvas || !swapchainState.takesTransfers ||
      !upscaleMaterial || canvas.canvasFormat != 0)
    return false;
  if (upscaleMaterial->name != defaultUpscaleName()) return false;
  {
    std::lock_guard lock(upscaleMaterial->mutex);
    auto* material = static_cast<Material*>(upscaleMaterial->payload);
    if (!material || !screenTarget.findBinding(*material)) return false;
  }
  const GameResolutionState& applied = appliedGameResolution();
  const GameViewport area = computeGameArea(applied);
  const VkExtent2D extent = swapchainState.extent;
  if (area.gameAreaWidth != applied.gameWidth || area.gameAreaHeight != applied.gameHeight ||
      canvas.width != applied.gameWidth || canvas.height != applied.gameHeight ||
      area.gameAreaX < 0 || area.gameAreaY < 0 ||
      static_cast<std::uint64_t>(area.gameAreaX) + area.gameAreaWidth > extent.width ||
      static_cast<std::uint64_t>(area.gameAreaY) + area.gameAreaHeight > extent.height)
    return false;
  copy.image = canvasImage(canvas);
  if (!copy.image) return false;
  copy.left = area.gameAreaX;
  copy.top = static_cast<std::int32_t>(extent.height - area.gameAreaY - area.gameAreaHeight);
  copy.width = area.gameAreaWidth;
  copy.height = area.gameAreaHeight;
  copy.bars = copy.width != extent.width || copy.height != extent.height;
  return true;
}

// Records the copy into the acquired image: the bars (when there are any)
// cleared to the screen's clear colour, then the canvas, row by row upside
// down. False (nothing recorded) when the canvas image is going away.
bool recordCanvasCopy(const CanvasCopy& copy, RecordingContext& context) {
  GpuImage& source = *copy.image;
  if (!context.current || !source.use(context)) return false;
  GpuImage& target = acquiredSwapchainImage();
  takeAcquiredImageForTransfers(context);
  if (copy.bars) {
    VkClearColorValue clear{};
    if (!screenTarget.clearValues.empty()) clear = screenTarget.clearValues[0].color;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(context.current, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         &clear, 1, &range);
    // The copy writes over part of what the clear wrote.
    target.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      {VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                       rendererDevice.graphicsQueue},
                      context);
  }
  source.transition(
      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
      {VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, rendererDevice.graphicsQueue},
      context);
  // One region a row: the software rasteriser copies these in memory, where
  // a flipping blit would be one more draw over the whole area.
  const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  canvasRowCopies.resize(copy.height);
  for (std::uint32_t r = 0; r < copy.height; ++r) {
    VkImageCopy& region = canvasRowCopies[r];
    region.srcSubresource = layers;
    region.srcOffset = {0, static_cast<std::int32_t>(r), 0};
    region.dstSubresource = layers;
    region.dstOffset = {copy.left, copy.top + static_cast<std::int32_t>(copy.height - 1 - r), 0};
    region.extent = {copy.width, 1, 1};
  }
  vkCmdCopyImage(context.current, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, copy.height, canvasRowCopies.data());
  // Back as the canvas's pass left it, for whoever reads it next.
  source.transitionForPrograms(rendererDevice.graphicsQueue, context);
  ++gameCanvasCounters.copied;
  return true;
}

// Begins the screen's rendering on the acquired image, cleared to the
// screen's clear colour.
void beginScreenRendering(GpuImage& image, RecordingContext& context) {
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = image.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  if (!screenTarget.clearValues.empty()) attachment.clearValue = screenTarget.clearValues[0];
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = swapchainState.renderArea;
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  vkCmdBeginRendering(context.current, &rendering);
}

// Runs the game's draw hooks on the target the scripts see as the screen,
// closing whatever canvases they left pushed.
void runDrawHooks(FrameContext& frame) {
  unwindCanvasStack();
  frame.hooks.runDrawHooks();
  unwindCanvasStack();
}

bool fail(const char* message) {
  if (message) logError(message);
  stopGame();
  return false;
}

}  // namespace

bool drawFrame(FrameContext& frame) {
  frame.clock.markDrawStart();
  if (swapchainState.swapchain == VK_NULL_HANDLE && recreateSwapchain() != kSwapchainMade)
    return true;

  const std::uint32_t slot = screenTarget.frameIndex;
  // Two frames in flight: wait only for the work that used this slot.
  const SlotSubmission submission = swapchainState.submissions[slot];
  if (submission.queue && !waitForFrameSlot(*submission.queue, submission.value, gameRunningFlag()))
    return fail(nullptr);

  // The image first: a frame whose swapchain cannot be remade is not drawn,
  // and its draw hooks do not run for a frame never shown.
  VkResult acquired = acquireSwapchainImage(slot);
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    if (recreateSwapchain() != kSwapchainMade) return true;
    acquired = acquireSwapchainImage(slot);
  }
  if (!acquiredOrSuboptimal(acquired)) return fail("panic S");

  // A game drawn at its own resolution draws into its canvas, whose work
  // goes to the GPU as soon as it is recorded, ahead of the screen's.
  RenderTarget* canvas = gameResolutionTarget;
  if (canvas) {
    canvas->beginPass();
    runDrawHooks(frame);
    canvas->closePass();
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
  }

  RecordingContext& context = *screenTarget.context;
  recordHostWritesBeforeDraws(context);
  CanvasCopy copy;
  if (!canvas || !findCanvasCopy(*canvas, copy) || !recordCanvasCopy(copy, context)) {
    takeAcquiredImage(context);
    beginScreenRendering(acquiredSwapchainImage(), context);
    const VkRect2D& area = swapchainState.renderArea;
    openScreenDrawing({area.offset.x, area.offset.y, static_cast<std::int32_t>(area.extent.width),
                       static_cast<std::int32_t>(area.extent.height)});
    if (canvas)
      drawGameResolutionCanvas(*canvas);
    else
      runDrawHooks(frame);
    closeScreenDrawing();
    vkCmdEndRendering(context.current);
    screenTarget.orderStorageUse();
  }
  handAcquiredImageToPresent(context);

  screenTarget.commitFrameArenas();
  submitSwapchainFrame(context, slot);
  {
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
  }
  const VkResult presented = presentSwapchainImage();
  if (!checkSwapchainAfterPresent(presented)) return false;
  screenTarget.advanceFrameSlot();
  return true;
}

}  // namespace qh
