/*
 * Forwards the TileSurface calls to a RenderTarget, so the shared tile code draws there with the
 * target's own transform stack and state.
 */
#include "graphics/map/tile_target.h"

#include "graphics/drawing/render_target.h"
#include "graphics/vulkan/image_upload.h"

namespace qh {

void TargetTileSurface::pushTransform() { target_.pushTransform(); }
void TargetTileSurface::popTransform() { target_.popTransform(); }
void TargetTileSurface::translate(double x, double y) { target_.translate(x, y); }
void TargetTileSurface::scale(double sx, double sy) { target_.scale(sx, sy); }

void TargetTileSurface::drawImageQuad(const ImagePayload& image, float x0, float y0, float x1,
                                      float y1) {
  // drawMapTile checks that a payload exists, not that it holds an image; without one nothing is
  // drawn.
  if (!image.image) return;
  const float p0[2] = {x0, y0}, p1[2] = {x1, y1};
  target_.drawImageQuad(*image.image, image.width, image.height, p0, p1, 1);
}

void TargetTileSurface::drawImage(const ImagePayload& image) {
  if (image.image) target_.drawWholeImage(*image.image, 1);
}

void drawMapTile(RenderTarget& target, const TilesetRange* ranges, std::uint16_t count,
                 std::uint32_t value, LockedTileset& slot) {
  TargetTileSurface surface(target);
  // Picks the TileSurface overload, so this is no recursion; the wrapper holds just a reference.
  drawMapTile(surface, ranges, count, value, slot);
}

}  // namespace qh
