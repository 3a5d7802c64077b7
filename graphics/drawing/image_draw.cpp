// Drawing images on a RenderTarget: whole, through the image's own quad,
// or a rectangle of one with vertex data of its own.

#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_geometry.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/drawing/sprite_runs.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/gpu_image.h"

namespace qh {

namespace {

// The unit quad mesh's texture coordinates, for quads built on the CPU.
constexpr float kUnitQuadCoordinates[8] = {0, 0, 0, 1, 1, 0, 1, 1};

}  // namespace

// Readies the image for the coming draw; on false the caller must drop the draw. A painter without
// a texture only needs the image used in this context. Otherwise it goes into the painter's slot
// with the top sampler, which fails when there is no binding or the sampler is null.
bool RenderTarget::holdDrawnImage(Material& material, GpuImage& image) {
  drawPendingSpriteRun();  // it may rebind the slot the run draws with
  const Painter& painter = *material.painter;
  if (!painter.hasTexture) return image.use(*context);
  TargetBinding* binding = findBinding(material);
  const VkSampler sampler = samplers.empty() ? VK_NULL_HANDLE : samplers.back();
  return binding && sampler &&
         bindImageSlot(binding->painter, painter.textureIndex, image, sampler);
}

void RenderTarget::drawWholeImage(GpuImage& image, std::uint32_t instances) {
  Material* material = topMaterial();
  if (!material || !recording()) return;
  if (instances == 1 && image.quadWidth > 0) {
    const float w = image.quadWidth, h = image.quadHeight;
    // Corners run in the same order as kUnitQuadCoordinates: top left, bottom left, top right,
    // bottom right. If the run takes the sprite, nothing more is recorded here.
    const float corners[8] = {0, 0, 0, h, w, 0, w, h};
    if (addSpriteToRun(*this, image, corners, kUnitQuadCoordinates)) return;
  }
  if (!holdDrawnImage(*material, image)) return;
  // The address of the image's quadBinding serves as identity, so drawing the same image again
  // skips the rebind.
  if (!vertexStreamsBound(&image.quadBinding) &&
      bindVertexStreams(&image.quadBinding, image.quadBinding, unitQuadMesh) != kStreamsBound)
    return;
  draw(4, instances);
}

void RenderTarget::drawImageQuad(GpuImage& image, double imageWidth, double imageHeight,
                                 const float p0[2], const float p1[2], std::uint32_t instances) {
  Material* material = topMaterial();
  if (!material || !recording()) return;
  if (instances == 1) {
    // Eight floats of positions, then eight of texture coordinates.
    float quad[16];
    writeImageQuadVertices(quad, imageWidth, imageHeight, p0[0], p0[1], p1[0], p1[1]);
    if (addSpriteToRun(*this, image, quad, quad + 8)) return;
  }
  if (!holdDrawnImage(*material, image)) return;
  VertexBinding positions;
  // Four vertices of two floats take 32 bytes, once for positions and once for coordinates, hence
  // 64 and the offset of 32 below.
  std::uint8_t* memory = frame->vertices.allocate(*context, 64, positions);
  if (!memory) return;
  const VertexBinding coordinates{positions.buffer, positions.offset + 32};
  if (bindVertexStreams(nullptr, positions, coordinates) != kStreamsBound) return;
  draw(4, instances);
  // Writing after the draw is fine: the draw is only a recorded command, and the memory must be
  // filled before the arena is committed.
  writeImageQuadVertices(reinterpret_cast<float*>(memory), imageWidth, imageHeight, p0[0], p0[1],
                         p1[0], p1[1]);
}

}  // namespace qh
