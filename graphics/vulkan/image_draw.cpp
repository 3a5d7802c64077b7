// Drawing images on a RenderTarget: whole, through the image's own quad,
// or a rectangle of one with vertex data of its own.

#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/render_target.h"
#include "graphics/vulkan/shape_geometry.h"
#include "graphics/vulkan/shared_meshes.h"

namespace qh {

// Without a texture in the painter there is no slot to fill, so the image only goes through use()
// with the context; otherwise it is bound to the painter's texture slot. False makes both callers
// below skip their draw.
bool RenderTarget::holdDrawnImage(Material& material, GpuImage& image) {
  const Painter& painter = *material.painter;
  if (!painter.hasTexture) return image.use(*context);
  TargetBinding* binding = findBinding(material);
  // An empty samplers has no back() to read; the null handle makes the return below false.
  const VkSampler sampler = samplers.empty() ? VK_NULL_HANDLE : samplers.back();
  return binding && sampler &&
         bindImageSlot(binding->painter, painter.textureIndex, image, sampler);
}

void RenderTarget::drawWholeImage(GpuImage& image, std::uint32_t instances) {
  Material* material = topMaterial();
  if (!material || !recording() || !holdDrawnImage(*material, image)) return;
  // The address of the image's quadBinding is the key: when its streams are still bound, the bind
  // is skipped.
  if (!vertexStreamsBound(&image.quadBinding) &&
      bindVertexStreams(&image.quadBinding, image.quadBinding, unitQuadMesh) != kStreamsBound)
    return;
  draw(4, instances);
}

void RenderTarget::drawImageQuad(GpuImage& image, double imageWidth, double imageHeight,
                                 const float p0[2], const float p1[2], std::uint32_t instances) {
  Material* material = topMaterial();
  if (!material || !recording() || !holdDrawnImage(*material, image)) return;
  VertexBinding positions;
  // Two streams of four vertices at 8 bytes each: positions at 0 to 31, coordinates at 32 to 63.
  std::uint8_t* memory = frame->vertices.allocate(*context, 64, positions);
  if (!memory) return;
  const VertexBinding coordinates{positions.buffer, positions.offset + 32};
  if (bindVertexStreams(nullptr, positions, coordinates) != kStreamsBound) return;
  draw(4, instances);
  // Filled after the draw is recorded, which is early enough: the GPU reads vertices only once the
  // commands are submitted.
  writeImageQuadVertices(reinterpret_cast<float*>(memory), imageWidth, imageHeight, p0[0], p0[1],
                         p1[0], p1[1]);
}

}  // namespace qh
