#pragma once

// Canvases: off-screen render targets with one colour image (and, for the
// depth formats, one depth image) per frame slot. Scripts make them with
// makeCanvas (graphics/drawing/canvas_lua.h); the game-resolution canvas and
// the image loader's temporary target use initCanvas directly.
//
// Drawing reads the colour image of the finished slot (`canvasImage`): the
// last completed drawing, or the clear colour before the first pass.

#include <volk.h>

#include <cstdint>
#include <vector>

namespace qh {

struct GpuImage;
struct RenderTarget;

struct CanvasDesc {
  std::vector<VkClearValue> clearValues;  // [0] colour, [1] depth (optional)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t sampleCount = VK_SAMPLE_COUNT_1_BIT;
  std::int32_t formatIndex = 12;  // "Float32RGBA"
  float memoryPriority = 1.0f;
  std::uint8_t frameSlots = 2;
  // Added to the colour images' usage (the game-resolution canvas is also
  // copied from).
  VkImageUsageFlags extraColourUsage = 0;
};

// What initCanvas answers.
enum : int { kCanvasMade = 0, kCanvasFailed = 4 };

// Whether a canvas of this size and format can be made on this device:
// 1 <= w, h <= maxImageDimension2D, and a format whose colour images can be
// attachments, sampled and cleared.
bool canvasDescAcceptable(const CanvasDesc& desc);

// Sets up a constructed target from `desc`: extent, viewport, clear values,
// images, the finished slot cleared to the colour, submitted. kCanvasMade,
// or kCanvasFailed (an unacceptable desc, or a record or image that could
// not be made: then the target is released and destroyed, and the caller
// frees the record).
int initCanvas(const CanvasDesc& desc, RenderTarget& target);

// A new canvas target on the heap, or null (nothing left allocated).
RenderTarget* makeCanvasTarget(const CanvasDesc& desc);
// Releases, destroys and frees a canvas target. Null: nothing.
void freeCanvasTarget(RenderTarget* target);

// The colour image that drawing a canvas reads (the finished slot's).
GpuImage* canvasImage(const RenderTarget& target);

}  // namespace qh
