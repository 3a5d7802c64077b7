/*
 * Records drawing into a target's images through the command context of its current frame slot.
 * beginPass opens rendering and resets the state; the closePass that brings useCount to 0 runs
 * endPass, which commits the staging arenas, queues the submission and moves to the next slot. In
 * between, setters change stacks and dirty flags, and prepareDraw turns them into pipeline,
 * descriptor and topology commands, skipping what the bound members say is in place. A pending
 * sprite run must be drawn before the state it relies on changes.
 */
#include "graphics/drawing/render_target.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "graphics/drawing/shared_meshes.h"
#include "graphics/drawing/sprite_runs.h"
#include "graphics/materials/materials.h"
#include "graphics/materials/samplers.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/program_readers.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

RenderTarget screenTarget;
RenderTarget* currentTarget = &screenTarget;
// Null means that scripts draw straight to the screen target.
RenderTarget* gameResolutionTarget = nullptr;

RenderTarget& scriptScreenTarget() {
  return gameResolutionTarget ? *gameResolutionTarget : screenTarget;
}

namespace {

// Four rows of three: where the x, y and z axes go, then the translation in entries 9 to 11.
constexpr double kIdentityEntry[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
// Bits of a shaper's streamFlags. bindVertexStreams puts positions before texture coordinates when
// both are set.
constexpr std::uint16_t kPositionStream = 1;
constexpr std::uint16_t kTextureStream = 0x80;

// Copies no more than the smaller of the program's place and the source, so a place of size 0 is
// left alone and one of 48 bytes takes the first 48 of a 64-byte matrix.
void copyValue(ProgramBinding& half, ValuePlace place, const void* bytes, std::size_t available) {
  std::memcpy(half.values() + place.offset, bytes, std::min<std::size_t>(place.size, available));
}

}  // namespace

// Joins the transform with the step from target units to clip space. For 800 x 600 the scale is
// 0.0025 and -1/300: point 0, 0 lands at -1, 1 and point 800, 600 at 1, -1. Only six cells are
// written, so the block must already hold the identity in the others.
void buildMatrixBlock(const double* entry, const double scale[2], std::array<float, 16>& block) {
  const double sx = scale[0], sy = scale[1];
  block[0] = static_cast<float>(entry[0] * sx);
  block[1] = static_cast<float>(entry[1] * sy);
  block[4] = static_cast<float>(entry[3] * sx);
  block[5] = static_cast<float>(entry[4] * sy);
  block[12] = static_cast<float>(entry[9] * sx - 1);
  block[13] = static_cast<float>(entry[10] * sy + 1);
}

void RenderTarget::init(std::int32_t formatIndex, std::uint32_t frameSlots) {
  if (frameSlots == 0) frameSlots = 1;
  samplers.push_back(findOrCreateSampler(SamplerKey{}));
  materials.push_back(nullptr);
  dyes.push_back(Dye{});
  canvasFormat = formatIndex;
  frameCount = frameSlots;
  // The slot before slot 0 in the ring: with three slots, 2.
  finishedIndex = frameSlots - 1;
  frames.resize(frameSlots);
  frameIndex = std::min(frameIndex, frameSlots - 1);
  // frame and context point into the frames vector, so resizing it later without setting them
  // again would leave them dangling.
  frame = &frames[frameIndex];
  context = &frame->context;
  for (FrameRecord& record : frames) {
    record.uniforms.attach(uniformStagingPool);
    record.vertices.attach(vertexStagingPool);
  }
}

void RenderTarget::setExtent(std::uint32_t w, std::uint32_t h) {
  width = w;
  height = h;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Target row 0 has clip y = 1. The negative height maps that to framebuffer row 0, the positive
  // one used with flipsRows to the bottom edge. flipsRows must therefore be set before this call.
  viewport = flipsRows ? VkViewport{0, 0, fw, fh, 0, 1} : VkViewport{0, fh, fw, -fh, 0, 1};
  // A zero extent gets scale 0 in place of a division by zero. matrixBlock is built from this
  // scale, so the transform has to count as changed.
  coordinateScale[0] = w ? 2.0 / fw : 0;
  coordinateScale[1] = h ? 2.0 / -fh : 0;
  transformDirty = 1;
}

void RenderTarget::applyScissor(const ScissorRect& rect) {
  if (!recording()) return;
  drawPendingSpriteRun();
  // An empty rectangle may lie anywhere (pushed beyond an edge); the device
  // takes only offsets that are not negative, so the framebuffer rectangle
  // is clamped to the target: empty stays empty, the rest is unchanged.
  const std::int64_t w = width, h = height;
  // Negative sizes count as empty, and 64-bit sums keep position plus size from overflowing.
  const std::int64_t left = rect.x, right = left + std::max(rect.width, 0);
  // Its first and past-the-last framebuffer rows.
  std::int64_t first = rect.y, last = first + std::max(rect.height, 0);
  // Rows are mirrored here. With h = 100, a rectangle at y = 10 of height 20 covers rows 10 to 30
  // and becomes 70 to 90.
  if (flipsRows) {
    first = h - last;
    last = h - rect.y;
  }
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, w);
  const std::int64_t x1 = std::clamp<std::int64_t>(right, x0, w);
  const std::int64_t y0 = std::clamp<std::int64_t>(first, 0, h);
  const std::int64_t y1 = std::clamp<std::int64_t>(last, y0, h);
  const VkRect2D scissor{
      {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
      {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
  vkCmdSetScissor(context->current, 0, 1, &scissor);
}

// Puts every stack back to a single entry and forgets what was bound. A new command buffer
// inherits no state, so a stale bound pointer would make prepareDraw skip a bind that is needed.
void RenderTarget::resetState(const ScissorRect& area) {
  drawPendingSpriteRun();
  if (recording()) {
    vkCmdSetViewport(context->current, 0, 1, &viewport);
    // What faces front stays the same in target coordinates on every target.
    vkCmdSetFrontFace(context->current,
                      flipsRows ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE);
  }
  scissors.assign(1, area);
  applyScissor(area);
  transformTop = 0;
  transforms.resize(12);
  std::copy(std::begin(kIdentityEntry), std::end(kIdentityEntry), transforms.begin());
  transformDirty = 1;
  dyes.assign(1, Dye{});
  dyeDirty = 1;
  materials.assign(1, nullptr);
  // No topology counts as bound, so the next draw sets one whichever material it uses.
  topology = boundTopology = kNoTopology;
  // The bottom sampler, which init put there, survives each pass.
  if (samplers.size() > 1) samplers.resize(1);
  boundBinding = nullptr;
  boundPainterHalf = nullptr;
  boundMaterial = nullptr;
  boundVertices = nullptr;
  boundStreamFlags = 0;
  if (context) bindings.startPass(*context);
}

RenderTarget& RenderTarget::beginPass() {
  // A nested begin only counts: it neither clears nor resets, so inner drawing goes on with the
  // outer state. Each begin needs its own closePass, also when there was no image to draw into.
  if (useCount++ > 0) return *this;
  drawPendingSpriteRun();
  GpuImage* colour = frameIndex < colourImages.size() ? colourImages[frameIndex] : nullptr;
  if (!context || !colour || !colour->use(*context)) {
    // Nothing to draw into: the pass only counts.
    resetState({0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    return *this;
  }
  // This and the layout transitions come before vkCmdBeginRendering, as layouts cannot be changed
  // inside a rendering instance.
  recordHostWritesBeforeDraws(*context);
  colour->transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     onGraphics(VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT),
                     *context);
  GpuImage* depth = frameIndex < depthImages.size() ? depthImages[frameIndex] : nullptr;
  if (depth) {
    // The depth contents are not kept: each pass waits for the last one's
    // writes and starts from an undefined layout.
    depth->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    depth->transition(VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      onGraphics(VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                                 VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
                                     VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT),
                      *context);
  }
  if (context->current) {
    VkRenderingAttachmentInfo colourAttachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colourAttachment.imageView = colour->view;
    colourAttachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Every pass starts from the clear colour, so earlier contents of the slot are lost. With no
    // clearValues the zeroed default clears to transparent black.
    colourAttachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colourAttachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    if (!clearValues.empty()) colourAttachment.clearValue = clearValues[0];
    VkRenderingAttachmentInfo depthAttachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {width, height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &colourAttachment;
    if (depth) {
      depthAttachment.imageView = depth->view;
      depthAttachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
      depthAttachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      depthAttachment.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      if (clearValues.size() > 1) depthAttachment.clearValue = clearValues[1];
      rendering.pDepthAttachment = &depthAttachment;
    }
    vkCmdBeginRendering(context->current, &rendering);
    drawingOpen = 1;
  }
  // Comes after drawingOpen is set, because viewport, front face and scissor are recorded only
  // while drawing is open.
  resetState({0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
  return *this;
}

void RenderTarget::endPass() {
  if (!context) return;
  // The run belongs inside the rendering instance, so it has to be drawn before that is ended.
  drawPendingSpriteRun();
  if (drawingOpen && context->current) vkCmdEndRendering(context->current);
  drawingOpen = 0;
  // After vkCmdEndRendering, so that the storage barrier lies outside the rendering instance.
  orderStorageUse();
  GpuImage* colour = frameIndex < colourImages.size() ? colourImages[frameIndex] : nullptr;
  // An undefined layout means that the image holds nothing to read, so there is nothing to pass
  // on.
  if (colour && colour->layout != VK_IMAGE_LAYOUT_UNDEFINED)
    colour->transitionForPrograms(rendererDevice.graphicsQueue, *context);
  // Order matters: the arenas are committed to the context before it is queued, and the slot
  // advances last because the steps above still use the current one.
  commitFrameArenas();
  queueSubmission(*context);
  advanceFrameSlot();
}

void RenderTarget::closePass() {
  // A close without a begin is ignored, so the count cannot go below 0.
  if (useCount <= 0) return;
  if (--useCount == 0) endPass();
}

void RenderTarget::commitFrameArenas() {
  if (!frame) return;
  drawPendingSpriteRun();
  frame->uniforms.commit(*context);
  frame->vertices.commit(*context);
}

void RenderTarget::advanceFrameSlot() {
  if (frameCount == 0) return;
  // The slot just left becomes the finished one. With three slots frameIndex runs 0, 1, 2, 0; with
  // one slot both indices stay 0.
  finishedIndex = frameIndex;
  frameIndex = frameIndex + 1 >= frameCount ? 0 : frameIndex + 1;
  frame = &frames[frameIndex];
  context = &frame->context;
}

void RenderTarget::submitPending() {
  drawPendingSpriteRun();
  for (FrameRecord& record : frames) {
    // Arena blocks and held uses go back only through a submission.
    for (StagingArena* arena : {&record.uniforms, &record.vertices})
      if (arena->blocks.size() > 1) arena->commit(record.context);
    // Uses can be held by a context that recorded no commands. It gets a command buffer all the
    // same, so that there is a submission to give them back.
    if (record.context.recorded.empty() && !record.context.keepAlive.empty() &&
        rendererDevice.graphicsQueue)
      record.context.acquireCommandBuffer(*rendererDevice.graphicsQueue);
    queueSubmission(record.context);
  }
}

void RenderTarget::orderStorageUse() {
  if (!bindings.takeStorageCapableUse() || !context || !context->current) return;
  // Storage images are written by the programs: what this pass wrote must
  // reach every later pass's reads and writes, and what it read must be
  // done before a later pass writes. One barrier serves every such image.
  const VkPipelineStageFlags2 programs =
      readerStages(kDrawingReads, *context->recorded.back().queue);
  recordMemoryBarrier(context->current, programs, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, programs,
                      VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT |
                          VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

// Ends any open rendering and submits the work of all slots before the bindings and images are
// released, since that work may still refer to them. The frame slots stay.
void RenderTarget::release() {
  drawPendingSpriteRun();
  if (drawingOpen && context && context->current) vkCmdEndRendering(context->current);
  drawingOpen = 0;
  orderStorageUse();
  submitPending();
  bindings.release();
  boundBinding = nullptr;
  boundPainterHalf = nullptr;
  for (GpuImage* image : depthImages)
    if (image) image->release();
  for (GpuImage* image : colourImages)
    if (image) image->release();
  depthImages.clear();
  colourImages.clear();
}

// Returns the fields to an unprepared state. A pending run is dropped, not drawn, nothing is
// submitted and no image is released; release does that work. Swapping with an empty vector also
// gives its memory back, which clear would not promise.
void RenderTarget::destroy() {
  dropSpriteRun(*this);
  bindings.release();
  context = nullptr;
  frame = nullptr;
  viewport = {0, 0, 0, 0, 0, 1};
  coordinateScale[0] = coordinateScale[1] = 0;
  flipsRows = 0;
  canvasFormat = 0;
  frameCount = frameIndex = finishedIndex = 0;
  std::vector<FrameRecord>().swap(frames);
  boundBinding = nullptr;
  boundPainterHalf = nullptr;
  boundMaterial = nullptr;
  boundVertices = nullptr;
  boundStreamFlags = 0;
  std::vector<VkClearValue>().swap(clearValues);
  topology = boundTopology = kNoTopology;
  // One identity entry stays, so that the top transform remains readable. The full identity in
  // matrixBlock is needed as well, for the cells that buildMatrixBlock never writes.
  transforms.assign(std::begin(kIdentityEntry), std::end(kIdentityEntry));
  transformTop = 0;
  transformDirty = 1;
  matrixBlock = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<VkSampler>().swap(samplers);
  std::vector<Material*>().swap(materials);
  std::vector<ScissorRect>().swap(scissors);
  std::vector<Dye>().swap(dyes);
  dyeDirty = 1;
  drawingOpen = 0;
  useCount = 0;
  std::vector<GpuImage*>().swap(colourImages);
  std::vector<GpuImage*>().swap(depthImages);
  width = height = 0;
}

Material* holdMaterialFor(Material* material, RenderTarget& target) {
  // The use lives in the target's current context; without one nothing can
  // record on the target, so nothing is held that could outlive its use.
  if (!material || !target.context || target.canvasFormat < 0 ||
      target.canvasFormat >= kCanvasFormatCount ||
      !material->pipelines[static_cast<std::size_t>(target.canvasFormat)])
    return nullptr;
  {
    std::lock_guard lock(material->mutex);
    // A destroyed material with no uses left may not be revived. While others still use it, one
    // more use is accepted.
    if (material->useCount == 0 && material->destroyed) return nullptr;
    ++material->useCount;
  }
  // Pairs with the count raised above: dropMaterialUse gives the use back once this context lets
  // its held uses go.
  target.context->keepAlive.uses.push_back({material, dropMaterialUse});
  return material;
}

// Replaces the top material only. If holdMaterialFor refuses it, the top becomes null and draws
// return false until another is set.
void RenderTarget::setMaterial(Material* material) {
  Material* entry = holdMaterialFor(material, *this);
  if (materials.empty()) {
    materials.push_back(entry);
  } else {
    materials.back() = entry;
  }
  // The target's topology follows the material, but a null entry leaves the earlier one in place.
  if (entry && entry->topology != topology) topology = entry->topology;
}

void RenderTarget::pushTransform() {
  // transformTop is the index of the top entry's first number, so the entry and its copy need 24
  // numbers from there. The vector never shrinks on a pop, and later pushes reuse the space.
  if (transforms.size() < transformTop + 24) transforms.resize(transformTop + 24);
  std::copy_n(transforms.begin() + transformTop, 12, transforms.begin() + transformTop + 12);
  transformTop += 12;
  transformDirty = 1;
}

void RenderTarget::popTransform() {
  // An offset above 11 means that there is an entry beneath; popping the bottom one does nothing.
  if (transformTop > 11) {
    transformTop -= 12;
    transformDirty = 1;
  }
}

// Moves along the transform's own axes, not the target's: after a scale by 2, translating by 10 in
// x adds 20 to e[9].
void RenderTarget::translate(double x, double y) {
  double* e = topTransform();
  e[9] += x * e[0] + y * e[3];
  e[10] += x * e[1] + y * e[4];
  transformDirty = 1;
}

// Scales the axes and leaves the translation alone, so the current origin stays where it is.
void RenderTarget::scale(double sx, double sy) {
  double* e = topTransform();
  e[0] *= sx;
  e[1] *= sx;
  e[3] *= sy;
  e[4] *= sy;
  transformDirty = 1;
}

// Factor n multiplies the whole of row n: f1 reaches rows[4] to rows[7]. The offset is scaled
// entry by entry.
void RenderTarget::scaleDyePerRow(float f0, float f1, float f2, float f3) {
  Dye& dye = topDye();
  const float f[4] = {f0, f1, f2, f3};
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) dye.rows[static_cast<std::size_t>(row * 4 + i)] *= f[row];
  for (int i = 0; i < 4; ++i) dye.offset[static_cast<std::size_t>(i)] *= f[i];
  dyeDirty = 1;
}

// Factor n multiplies the nth entry of each row: f1 reaches rows[1], [5], [9] and [13]. The offset
// is treated as in scaleDyePerRow.
void RenderTarget::scaleDyeElementwise(float f0, float f1, float f2, float f3) {
  Dye& dye = topDye();
  const float f[4] = {f0, f1, f2, f3};
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) dye.rows[static_cast<std::size_t>(row * 4 + i)] *= f[i];
  for (int i = 0; i < 4; ++i) dye.offset[static_cast<std::size_t>(i)] *= f[i];
  dyeDirty = 1;
}

// Binds just the streams that the material's shaper reads, packed from slot 0: a shaper with
// texture coordinates alone gets them in slot 0. The identity is remembered for
// vertexStreamsBound; a null one never matches there, which suits memory used for a single draw.
int RenderTarget::bindVertexStreams(const void* identity, VertexBinding positions,
                                    VertexBinding textureCoordinates) {
  drawPendingSpriteRun();
  Material* material = topMaterial();
  if (!material) return kStreamsNoMaterial;
  const std::uint16_t flags = material->shaper->streamFlags;
  VkBuffer buffers[2];
  VkDeviceSize offsets[2];
  std::uint32_t count = 0;
  if (flags & kPositionStream) {
    buffers[count] = positions.buffer;
    offsets[count++] = positions.offset;
  }
  if (flags & kTextureStream) {
    buffers[count] = textureCoordinates.buffer;
    offsets[count++] = textureCoordinates.offset;
  }
  // The shaper wants a stream that these two flags do not supply, so nothing is bound.
  if (material->shaper->streamCount != static_cast<std::int32_t>(count)) return kStreamsMismatch;
  if (!recording()) return kStreamsBound;  // nothing records now; nothing is bound
  if (count) vkCmdBindVertexBuffers(context->current, 0, count, buffers, offsets);
  boundVertices = identity;
  boundStreamFlags = flags;
  return kStreamsBound;
}

bool RenderTarget::vertexStreamsBound(const void* identity) {
  // The pending run binds buffers of its own when it draws: whatever is
  // bound now is not what the caller's draw would find.
  drawPendingSpriteRun();
  const Material* material = topMaterial();
  // The flags must match too: the same mesh bound for a shaper with other streams has a different
  // set of buffers.
  return material && identity && boundVertices == identity &&
         boundStreamFlags == material->shaper->streamFlags;
}

// Records the draw first and then returns the memory, which the caller must fill before the arenas
// are committed. Each vertex is two floats, so 100 vertices take 800 bytes. On null there is
// nothing to fill. A shaper without streams gets memory but no vertex buffer.
float* RenderTarget::drawVertexArray(std::uint32_t vertexCount, std::uint32_t instanceCount) {
  drawPendingSpriteRun();
  Material* material = topMaterial();
  if (!recording() || !material) return nullptr;
  VertexBinding where;
  std::uint8_t* memory = frame->vertices.allocate(*context, std::uint64_t{vertexCount} * 8, where);
  if (!memory) return nullptr;
  const Shaper& shaper = *material->shaper;
  if (shaper.streamCount != 0) {
    if (shaper.streamFlags != kPositionStream) return nullptr;
    const VkBuffer buffer = where.buffer;
    const VkDeviceSize offset = where.offset;
    vkCmdBindVertexBuffers(context->current, 0, 1, &buffer, &offset);
    boundVertices = nullptr;
    boundStreamFlags = kPositionStream;
  }
  if (!draw(vertexCount, instanceCount)) return nullptr;
  return reinterpret_cast<float*>(memory);
}

TargetBinding* RenderTarget::findBinding(Material& material) {
  return bindings.findBinding(material.pipelineId, *material.shaper, *material.painter);
}

int RenderTarget::updateDescriptors(ProgramBinding& half) {
  // The half's set or its offset changes: whatever was bound may no longer
  // be what a skipped draw leaves behind, so the next draw binds both again.
  boundBinding = nullptr;
  boundPainterHalf = nullptr;
  return bindings.updateDescriptors(half, *context, frame->uniforms);
}

bool RenderTarget::draw(std::uint32_t vertexCount, std::uint32_t instanceCount) {
  return recordDraw(vertexCount, instanceCount, nullptr);
}

bool RenderTarget::recordDraw(std::uint32_t vertexCount, std::uint32_t instanceCount,
                              const std::array<float, 16>* matrix) {
  if (!prepareDraw(matrix)) return false;
  vkCmdDraw(context->current, vertexCount, instanceCount, 0, 0);
  return true;
}

// Draws quads of four vertices and six indices in batches, since 16-bit indices reach only so far.
// With no quads the state is still prepared.
bool RenderTarget::recordQuadList(std::uint32_t quads, const std::array<float, 16>* matrix) {
  if (!sharedQuadIndexBuffer.deviceBuffer || !prepareDraw(matrix)) return false;
  const VkCommandBuffer commands = context->current;
  vkCmdBindIndexBuffer(commands, sharedQuadIndexBuffer.deviceBuffer, 0, VK_INDEX_TYPE_UINT16);
  for (std::uint32_t first = 0; first < quads; first += kQuadsPerIndexedDraw) {
    const std::uint32_t count = std::min(quads - first, kQuadsPerIndexedDraw);
    // The vertex offset lets every batch reuse the same indices: one that starts at quad 1000
    // reads from vertex 4000.
    vkCmdDrawIndexed(commands, count * 6, 1, 0, static_cast<std::int32_t>(first * 4), 0);
  }
  return true;
}

// Brings the command buffer up to date with the target's state: pipeline, dye and matrix values,
// descriptor sets, then topology. A false return means the draw must not be recorded. A matrix
// passed in replaces the transform for this draw alone.
bool RenderTarget::prepareDraw(const std::array<float, 16>* matrix) {
  // Everything below reads what was bound last; the pending run must have
  // bound its state first. (The run's own draw finds none pending.)
  drawPendingSpriteRun();
  if (!recording()) return false;
  Material* material = topMaterial();
  if (!material || canvasFormat < 0 || canvasFormat >= kCanvasFormatCount) return false;
  const VkCommandBuffer commands = context->current;
  if (material != boundMaterial) {
    const VkPipeline pipeline = material->pipelines[static_cast<std::size_t>(canvasFormat)];
    if (!pipeline) return false;
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    boundMaterial = material;
  }
  TargetBinding* binding = findBinding(*material);
  if (!binding) return false;

  const Painter& painter = *material->painter;
  // Each painter half keeps its own copy of the dye. A half other than the last bound may hold an
  // old one, so it is written again even when the dye has not changed.
  if (painter.takesDye && (dyeDirty || &binding->painter != boundPainterHalf)) {
    dyeDirty = 0;
    const Dye& dye = topDye();
    copyValue(binding->painter, painter.dyeOn, dye.rows.data(), sizeof dye.rows);
    copyValue(binding->painter, painter.dyeOff, dye.offset.data(), sizeof dye.offset);
    binding->painter.descriptorsDirty = true;
    binding->painter.valuesDirty = true;
  }

  const Shaper& shaper = *material->shaper;
  // Likewise, a binding that was not the last one used may hold an old matrix.
  bool uploadMatrix = binding != boundBinding;
  if (matrix) {
    // Not the transform's: the next draw writes the transform's again.
    transformDirty = 1;
    uploadMatrix = true;
  } else if (transformDirty) {
    buildMatrixBlock(topTransform(), coordinateScale, matrixBlock);
    transformDirty = 0;
    uploadMatrix = true;
  }
  if (uploadMatrix && shaper.matrix.size) {
    const std::array<float, 16>& block = matrix ? *matrix : matrixBlock;
    copyValue(binding->shaper, shaper.matrix, block.data(), sizeof block);
    binding->shaper.descriptorsDirty = true;
    if (binding->shaper.layout && binding->shaper.layout->valueSize > 0)
      binding->shaper.valuesDirty = true;
  }

  const VkPipelineLayout layout = material->layout;
  // The painter's set is 0 and the shaper's is 1. While the painter half is unchanged and still
  // bound, a new matrix costs a rebind of set 1 alone.
  if (!binding->painter.descriptorsDirty && &binding->painter == boundPainterHalf) {
    bool bindShaperSet = binding != boundBinding;
    if (binding->shaper.descriptorsDirty) {
      if (updateDescriptors(binding->shaper) != 0) return false;
      // The Painter's set was not replaced and is still the one bound.
      boundPainterHalf = &binding->painter;
      bindShaperSet = true;
    }
    if (bindShaperSet) bindDescriptorSets(commands, layout, 1, binding->shaper);
    boundBinding = binding;
  } else {
    // A failed update leaves both bound pointers null, so the next draw that gets this far binds
    // both sets.
    if (binding->painter.descriptorsDirty && updateDescriptors(binding->painter) != 0) return false;
    if (binding->shaper.descriptorsDirty && updateDescriptors(binding->shaper) != 0) return false;
    bindDescriptorSets(commands, layout, 0, binding->painter, &binding->shaper);
    boundPainterHalf = &binding->painter;
    boundBinding = binding;
  }

  // The target's own topology wins; after resetState it is unset, and the material's is used.
  const std::int32_t wanted = topology != kNoTopology ? topology : material->topology;
  if (wanted != boundTopology) {
    vkCmdSetPrimitiveTopology(commands, static_cast<VkPrimitiveTopology>(wanted));
    boundTopology = wanted;
  }
  return true;
}

// Starts no rendering and begins no pass: it marks the drawing as open, then resets the state, in
// that order so that viewport and scissor are recorded. The first scissor is the given area, not
// the whole target.
void openScreenDrawing(const ScissorRect& renderArea) {
  screenTarget.drawingOpen = 1;
  screenTarget.resetState(renderArea);
}

void closeScreenDrawing() {
  // Must run while drawingOpen is still set, or the run could no longer be recorded.
  drawPendingSpriteRun();
  screenTarget.drawingOpen = 0;
}

}  // namespace qh
