#pragma once

// The record every draw lands on: the screen (one static instance) or a
// canvas. It owns the draw state scripts change between draws (transform,
// Dye, scissor, sampler and material stacks) and records each draw at once
// into its current frame's command buffer, rebinding only what changed.
//
// The game thread is the only user (or a loader drawing on a temporary
// target of its own).
//
// Drawing-open flag: a target records only while `drawingOpen` is set.
// A canvas has it from the `beginPass` that opens it to the `endPass` that
// closes it. The screen has it only between the frame drawing's
// vkCmdBeginRendering and vkCmdEndRendering (`openScreenDrawing` /
// `closeScreenDrawing`). While it is clear, draws record nothing and the
// state operations change only the CPU stacks.
//
// How other work plugs in:
// - The swapchain sets the screen's size with `setExtent` and its clear
//   colour in clearValues[0] (the swapchain's images are its own; the frame
//   drawing opens the screen's rendering itself).
// - The frame drawing, on the screen's current context: the host-writes
//   barrier (`recordHostWritesBeforeDraws`, staging.h) as every pass has it,
//   take the swapchain image, vkCmdBeginRendering,
//   `openScreenDrawing(renderArea)`, draw hooks, `closeScreenDrawing()`,
//   vkCmdEndRendering, `orderStorageUse()`, hand the image to the present,
//   commit the frame's arenas (`commitFrameArenas`), submit, and after the
//   present `advanceFrameSlot()`.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/drawing/sprite_runs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/gpu_buffer.h"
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

// What bindVertexStreams answers.
enum : int { kStreamsBound = 0, kStreamsNoMaterial = 1, kStreamsMismatch = 2 };

struct RenderTarget {
  RecordingContext* context = nullptr;  // of the current frame record
  FrameRecord* frame = nullptr;
  VkViewport viewport{0, 0, 0, 0, 0, 1};
  double coordinateScale[2] = {0, 0};
  // Framebuffer rows run opposite to target rows (the screen: its row 0 is
  // the window's top, while target y grows upward from the bottom as every
  // canvas is shown). Turns the viewport, scissors and front face over.
  std::uint8_t flipsRows = 0;
  std::int32_t canvasFormat = 0;
  std::uint32_t frameCount = 0;
  std::uint32_t frameIndex = 0;
  std::uint32_t finishedIndex = 0;
  std::vector<FrameRecord> frames;
  BindingTable bindings;
  TargetBinding* boundBinding = nullptr;
  ProgramBinding* boundPainterHalf = nullptr;
  Material* boundMaterial = nullptr;
  // The vertex buffers bound last: their identity and the Shaper stream
  // flags they were bound for (a skip needs both to match).
  const void* boundVertices = nullptr;
  std::uint16_t boundStreamFlags = 0;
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
  std::uint8_t drawingOpen = 0;
  std::int32_t useCount = 0;
  std::vector<GpuImage*> colourImages;
  std::vector<GpuImage*> depthImages;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SpriteRun spriteRun;
  SpriteRunCounters spriteRunCounters;

  // Prepares a constructed target: base sampler, a none Material, the
  // identity Dye, `frameCount` frame records on the staging pools.
  void init(std::int32_t formatIndex, std::uint32_t frameSlots);
  // Extent W x H, viewport {0, H, W, -H} ({0, 0, W, H} when it flips rows)
  // and coordinate scale {2/W, -2/H}.
  void setExtent(std::uint32_t w, std::uint32_t h);
  // Start-of-pass state: viewport and `area` as the one scissor (recorded
  // while drawing is open), identity transform and Dye, no Material, the
  // base sampler, nothing bound, every binding dirty.
  void resetState(const ScissorRect& area);
  // Opens the pass of a canvas (nested calls only count) and returns it.
  RenderTarget& beginPass();
  // Closes it (for whoever brought the use count to 0): ends rendering,
  // commits the arenas, submits and moves to the next frame slot.
  void endPass();
  // After the rendering of a pass has ended: when the pass bound an image
  // that programs may also write as a storage image, records the barrier
  // that orders the pass's program reads and writes before later passes'.
  void orderStorageUse();
  // One less use of the pass; the last one ends it (endPass).
  void closePass();
  // Commits every frame record's arenas and submits its context, so that
  // blocks and held uses come back once the GPU has passed them.
  void submitPending();
  // Submits what is pending, releases the binding slots and lets the
  // images go (destroyed once nothing uses them).
  void release();
  // Frees vectors, bindings and frame records and returns the record to its
  // constructed state; the caller frees the record itself.
  void destroy();

  // Replaces the top of the material stack (none for a Material without a
  // pipeline for this format or one being destroyed).
  void setMaterial(Material* material);
  Material* topMaterial() const { return materials.empty() ? nullptr : materials.back(); }

  void pushTransform();
  // Pops unless only the base entry is left.
  void popTransform();
  // T += x X + y Y.
  void translate(double x, double y);
  // X *= sx, Y *= sy.
  void scale(double sx, double sy);
  // The top transform entry (12 numbers).
  double* topTransform() { return transforms.data() + transformTop; }

  Dye& topDye() { return dyes.back(); }
  // m_i *= f_i and o *= f component-wise.
  void scaleDyePerRow(float f0, float f1, float f2, float f3);
  // Each of m0..m3 and o *= f component-wise.
  void scaleDyeElementwise(float f0, float f1, float f2, float f3);

  // Applies `rect` (target pixels) with vkCmdSetScissor while drawing is
  // open, clamped to the target's framebuffer.
  void applyScissor(const ScissorRect& rect);

  // Whether draws record now: drawing open and a command buffer to take them.
  bool recording() const { return drawingOpen && context && context->current; }

  // Binds positions (and texture coordinates) as the top Material's Shaper
  // declares them; kStreamsBound, kStreamsNoMaterial or kStreamsMismatch.
  int bindVertexStreams(const void* identity, VertexBinding positions,
                        VertexBinding textureCoordinates);
  // Whether the buffers of `identity` are bound for the top Material's
  // Shaper streams (else the caller binds them again). Draws the pending
  // sprite run first, as every reader of the bound state does.
  bool vertexStreamsBound(const void* identity);
  // n (x, y) float pairs in the frame's vertex arena, already drawn with the
  // current state (the GPU reads them after the pass ends); null when
  // nothing was drawn.
  float* drawVertexArray(std::uint32_t vertexCount, std::uint32_t instanceCount);
  // Records one draw with the current state (after the pending sprite run);
  // false when skipped.
  bool draw(std::uint32_t vertexCount, std::uint32_t instanceCount);
  // The draw itself; `matrix`, when given, is written as "Matrix" in place
  // of the transform's.
  bool recordDraw(std::uint32_t vertexCount, std::uint32_t instanceCount,
                  const std::array<float, 16>* matrix);
  // `quads` quads of 4 vertices each (corners in strip order) from the bound
  // streams, as an indexed triangle list; the top Material's topology must be
  // a triangle one and the target's set to the list.
  bool recordQuadList(std::uint32_t quads, const std::array<float, 16>* matrix);
  // Everything of a draw but the draw: pipeline, values, sets, topology
  // (after the pending sprite run).
  bool prepareDraw(const std::array<float, 16>* matrix);

  // The binding of a Material on this target, made on first use.
  TargetBinding* findBinding(Material& material);
  // Replaces and writes the half's descriptor set (0, else the skip reason).
  int updateDescriptors(ProgramBinding& half);

  // Commits the current frame's uniform, then vertex arena into its context.
  void commitFrameArenas();
  // Finished index = frame index; the next slot becomes current.
  void advanceFrameSlot();

  // Shapes (shape_draw.cpp). A circle of `segments` about the origin
  // (nothing for 2 or fewer, at most 100): a closed ring under a line strip,
  // else filled.
  void emitCircle(std::uint32_t segments, double radius, std::uint32_t instances);
  // The pixel-exact rectangle between two corners in target pixels,
  // whatever the transform.
  void emitBlitRectangle(double x0, double y0, double x1, double y1, std::uint32_t instances);
  // `vertexCount` vertices of a shared mesh (positions only): the rectangle
  // and point draws.
  void drawSharedMesh(const VertexBinding& mesh, std::uint32_t vertexCount,
                      std::uint32_t instances);

  // Images (image_draw.cpp). Keeps `image` for a draw with `material`: in
  // its Painter's "Texture" slot, else for the frame. False when it is being
  // destroyed or cannot be bound: nothing may draw it then.
  bool holdDrawnImage(Material& material, GpuImage& image);
  // The whole image through its own quad, its top-left pixel at the origin.
  void drawWholeImage(GpuImage& image, std::uint32_t instances);
  // The rectangle p0..p1 (in pixels) of a width x height image, with p0 at
  // the origin; corners are not clamped to the image.
  void drawImageQuad(GpuImage& image, double width, double height, const float p0[2],
                     const float p1[2], std::uint32_t instances);
};

// The screen's target, and the one scripts draw on now.
extern RenderTarget screenTarget;
extern RenderTarget* currentTarget;

// The screen target of the moment: the game-resolution canvas while the
// game size does not follow the window, else the screen target. (The
// swapchain work plugs the canvas in through gameResolutionTarget.)
RenderTarget& scriptScreenTarget();
extern RenderTarget* gameResolutionTarget;  // null while inactive

// `material` with one more use kept by the target's current context, or
// null (none, no pipeline for the target's format, being destroyed, no
// context). Takes the Material's mutex alone.
Material* holdMaterialFor(Material* material, RenderTarget& target);

// The frame drawing's seam: call right after the screen's
// vkCmdBeginRendering (sets the drawing-open flag, then resetState with the
// render area) and right before its vkCmdEndRendering (clears the flag).
void openScreenDrawing(const ScissorRect& renderArea);
void closeScreenDrawing();

// The Matrix block of a transform entry for a coordinate scale: columns
// (X sx, X sy), (Y sx, Y sy), (0, 0, 1, 0), (T.x sx - 1, T.y sy + 1, 0, 1).
void buildMatrixBlock(const double* entry, const double scale[2], std::array<float, 16>& block);

}  // namespace qh
