/*
 * Computes where the game picture sits in the drawable and the scale factors that go with it.
 */
#include "graphics/vulkan/game_resolution_canvas.h"

#include <cmath>

namespace qh {

GameViewport computeGameArea(const GameResolutionState& applied) {
  const double tw = applied.drawableWidth, th = applied.drawableHeight;
  const double pw = applied.pixelWidth, ph = applied.pixelHeight;
  const double gw = applied.gameWidth, gh = applied.gameHeight;
  const double sx = tw / pw, sy = th / ph;
  GameViewport area;
  double f = 0;
  // With a drawable and pixel size of 1920x1200 and a 1280x720 game, 1.6 <= 1.78 holds, so f is
  // 1.5, the area 1920x1080 and gameAreaY (1200 - 1080) * 0.5 = 60.
  if ((sx * tw) / (sy * th) <= gw / gh) {  // bars above and below
    f = tw / gw;
    area.gameAreaWidth = static_cast<std::uint32_t>(std::ceil(gw * f * sx));
    area.gameAreaHeight = static_cast<std::uint32_t>(std::ceil(gh * f * sy));
    area.gameAreaX = 0;
    area.gameAreaY = static_cast<std::int32_t>((sy * th - area.gameAreaHeight) * 0.5);
  } else {  // bars left and right
    f = th / gh;
    area.gameAreaWidth = static_cast<std::uint32_t>(std::ceil(gw * f * sx));
    area.gameAreaHeight = static_cast<std::uint32_t>(std::ceil(gh * f * sy));
    area.gameAreaY = 0;
    area.gameAreaX = static_cast<std::int32_t>((sx * tw - area.gameAreaWidth) * 0.5);
  }
  // The scale turns a length in the area back into game units: 1920 / 1.5 = 1280.
  area.scaleX = 1 / (f * sx);
  area.scaleY = 1 / (f * sy);
  return area;
}

// The offsets of `current` are kept. The casts make the division floating-point, so 960 pixels
// over a drawable width of 1920 gives 0.5.
GameViewport followWindowViewport(const GameResolutionState& applied, const GameViewport& current) {
  GameViewport viewport = current;
  viewport.gameAreaWidth = applied.drawableWidth;
  viewport.gameAreaHeight = applied.drawableHeight;
  viewport.scaleX = static_cast<double>(applied.pixelWidth) / applied.drawableWidth;
  viewport.scaleY = static_cast<double>(applied.pixelHeight) / applied.drawableHeight;
  return viewport;
}

}  // namespace qh
