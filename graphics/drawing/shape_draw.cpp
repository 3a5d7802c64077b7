// The untextured shapes of a RenderTarget: circles, pixel-exact rectangles
// and draws of the shared meshes.

#include <algorithm>

#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_geometry.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"

namespace qh {
namespace {

constexpr std::uint16_t kPositionsOnly = 1;

bool drawsLines(const RenderTarget& target) {
  return target.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
}

}  // namespace

void RenderTarget::emitCircle(std::uint32_t segments, double radius, std::uint32_t instances) {
  const bool lines = drawsLines(*this);
  const std::uint32_t count = circleVertexCount(segments, lines);
  if (count == 0) return;
  float* vertices = drawVertexArray(count, instances);
  if (vertices) writeCircleVertices(vertices, segments, radius, lines);
}

void RenderTarget::emitBlitRectangle(double x0, double y0, double x1, double y1,
                                     std::uint32_t instances) {
  // Target pixels, whatever the transform: the draw is recorded under the
  // identity, then the transform comes back.
  pushTransform();
  static constexpr double kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::copy_n(kIdentity, 12, topTransform());
  transformDirty = 1;
  const bool outline = drawsLines(*this);
  float* vertices = drawVertexArray(blitRectangleVertexCount(outline), instances);
  popTransform();
  if (vertices) writeBlitRectangleVertices(vertices, x0, y0, x1, y1, outline);
}

void RenderTarget::drawSharedMesh(const VertexBinding& mesh, std::uint32_t vertexCount,
                                  std::uint32_t instances) {
  const Material* material = topMaterial();
  if (!material || !recording()) return;
  const Shaper& shaper = *material->shaper;
  if (shaper.streamCount != 0 && !vertexStreamsBound(&mesh)) {
    // The meshes hold positions only.
    if (shaper.streamFlags != kPositionsOnly) return;
    if (bindVertexStreams(&mesh, mesh, {}) != kStreamsBound) return;
  }
  draw(vertexCount, instances);
}

}  // namespace qh
