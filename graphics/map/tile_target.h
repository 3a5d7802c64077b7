#pragma once

// Tile drawing on a render target: its transform operations and image draws
// behind the TileSurface of graphics/map/tile_drawing.h.

#include <cstdint>

#include "graphics/map/tile_drawing.h"

namespace qh {

struct RenderTarget;

class TargetTileSurface final : public TileSurface {
 public:
  explicit TargetTileSurface(RenderTarget& target) : target_(target) {}
  void pushTransform() override;
  void popTransform() override;
  void translate(double x, double y) override;
  void scale(double sx, double sy) override;
  void drawImageQuad(const ImagePayload& image, float x0, float y0, float x1, float y1) override;
  void drawImage(const ImagePayload& image) override;

 private:
  RenderTarget& target_;
};

// One tile value on `target` with its current transform, Material, sampler
// and Dye.
void drawMapTile(RenderTarget& target, const TilesetRange* ranges, std::uint16_t count,
                 std::uint32_t value, LockedTileset& slot);

}  // namespace qh
