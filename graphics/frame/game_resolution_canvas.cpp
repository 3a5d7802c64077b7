#include "graphics/frame/game_resolution_canvas.h"

#include <cmath>
#include <new>
#include <utility>

#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"

namespace qh {

namespace {

// The game thread's viewport block, as last computed.
GameViewport gameViewport;

bool hasWindowSize(const GameResolutionState& state) {
  return state.drawableWidth && state.drawableHeight && state.pixelWidth && state.pixelHeight;
}

// Without a window size (a zero-size window at bring-up) there is nothing to
// map pointers into; the size's arrival counts as a window change.
void postGameArea(const GameResolutionState& applied) {
  if (!hasWindowSize(applied)) return;
  gameViewport = computeGameArea(applied);
  postViewportRequest(gameViewport);
}

void postFollowWindowViewport(const GameResolutionState& applied) {
  if (!hasWindowSize(applied)) return;
  gameViewport = followWindowViewport(applied, gameViewport);
  postViewportRequest(gameViewport);
}

// Unpublishes and frees the canvas; a current target naming it becomes the
// screen.
void dropCanvas() {
  RenderTarget* canvas = gameResolutionTarget;
  gameResolutionTarget = nullptr;
  if (currentTarget == canvas) currentTarget = &screenTarget;
  freeCanvasTarget(canvas);
}

bool rebuildCanvas(const GameResolutionState& applied) {
  CanvasDesc desc;
  const bool canvasWasCurrent = gameResolutionTarget && currentTarget == gameResolutionTarget;
  if (gameResolutionTarget) {
    desc.clearValues = std::move(gameResolutionTarget->clearValues);
    dropCanvas();
  } else {
    // The canvas takes the screen's colour; the bars around it are black.
    desc.clearValues = screenTarget.clearValues;
    if (screenTarget.clearValues.empty()) screenTarget.clearValues.resize(1);
    screenTarget.clearValues[0] = VkClearValue{};
  }
  desc.width = applied.gameWidth;
  desc.height = applied.gameHeight;
  desc.formatIndex = 0;  // "Screen"
  desc.frameSlots = 1;
  desc.sampleCount = VK_SAMPLE_COUNT_1_BIT;
  desc.memoryPriority = 1.0f;
  // Shown pixel for pixel, it is copied to the window rather than drawn.
  desc.extraColourUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  auto* canvas = new (std::nothrow) RenderTarget;
  if (canvas && initCanvas(desc, *canvas) == kCanvasMade) {
    gameResolutionTarget = canvas;
    if (canvasWasCurrent) currentTarget = canvas;
    return true;
  }
  // initCanvas has released and destroyed it. The game draws to the screen
  // in its own colour until a rebuild succeeds.
  delete canvas;
  screenTarget.clearValues = std::move(desc.clearValues);
  return false;
}

}  // namespace

void applyGameResolution() {
  const GameResolutionState& wanted = wantedGameResolution();
  GameResolutionState& applied = appliedGameResolution();
  const bool sizeChanged = wanted.gameWidth != applied.gameWidth ||
                           wanted.gameHeight != applied.gameHeight ||
                           wanted.followsWindow != applied.followsWindow;
  const bool windowChanged = wanted.drawableWidth != applied.drawableWidth ||
                             wanted.drawableHeight != applied.drawableHeight ||
                             wanted.pixelWidth != applied.pixelWidth ||
                             wanted.pixelHeight != applied.pixelHeight;
  const bool followedBefore = applied.followsWindow;
  applied = wanted;

  if (!applied.followsWindow) {
    // A fixed size whose canvas could not be made retries with any change,
    // and posts no game area for a canvas that does not exist.
    if (sizeChanged || (windowChanged && !gameResolutionTarget)) {
      if (rebuildCanvas(applied)) postGameArea(applied);
    } else if (windowChanged) {
      postGameArea(applied);
    }
    return;
  }
  if (sizeChanged && !followedBefore) {
    gameViewport.gameAreaX = 0;
    gameViewport.gameAreaY = 0;
    if (gameResolutionTarget) {
      screenTarget.clearValues = std::move(gameResolutionTarget->clearValues);
      dropCanvas();
    }
  }
  if (sizeChanged || windowChanged) postFollowWindowViewport(applied);
}

void releaseGameResolutionCanvas() {
  if (gameResolutionTarget) dropCanvas();
  appliedGameResolution() = GameResolutionState{};
  gameViewport = GameViewport{};
}

GameViewport computeGameArea(const GameResolutionState& applied) {
  const double tw = applied.drawableWidth, th = applied.drawableHeight;
  const double pw = applied.pixelWidth, ph = applied.pixelHeight;
  const double gw = applied.gameWidth, gh = applied.gameHeight;
  const double sx = tw / pw, sy = th / ph;
  GameViewport area;
  double f = 0;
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
  area.scaleX = 1 / (f * sx);
  area.scaleY = 1 / (f * sy);
  return area;
}

GameViewport followWindowViewport(const GameResolutionState& applied, const GameViewport& current) {
  GameViewport viewport = current;
  viewport.gameAreaWidth = applied.drawableWidth;
  viewport.gameAreaHeight = applied.drawableHeight;
  viewport.scaleX = static_cast<double>(applied.pixelWidth) / applied.drawableWidth;
  viewport.scaleY = static_cast<double>(applied.pixelHeight) / applied.drawableHeight;
  return viewport;
}

}  // namespace qh
