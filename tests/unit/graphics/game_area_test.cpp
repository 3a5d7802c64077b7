// Where a fixed game size lands in the window, and the viewport of a game
// that follows the window.
#include <gtest/gtest.h>

#include "graphics/frame/game_resolution_canvas.h"

namespace qh {
namespace {

// Checks the arithmetic that places a game in its window, with no device involved. fixedIn builds
// the state of a game with a size of its own and sets the drawable and pixel sizes both to the
// window's, so the two cannot add a scale between them. The table test hands such states to
// computeGameArea, while the last test fills a state by hand, with the two sizes different, for
// followWindowViewport.
GameResolutionState fixedIn(std::uint32_t gameWidth, std::uint32_t gameHeight,
                            std::uint32_t windowWidth, std::uint32_t windowHeight) {
  GameResolutionState state;
  state.gameWidth = gameWidth;
  state.gameHeight = gameHeight;
  state.drawableWidth = state.pixelWidth = windowWidth;
  state.drawableHeight = state.pixelHeight = windowHeight;
  state.followsWindow = false;
  return state;
}

TEST(GameArea, LetterboxesTheGameIntoTheWindow) {
  struct Case {
    const char* name;
    GameResolutionState state;
    GameViewport area;
  };
  // For 320x180 in 1000x1000 the smaller ratio, 3.125, wins: the height 562.5 becomes 563 and the
  // bar (1000 - 563) / 2 = 218.5 becomes 218. The scale stays 1 / 3.125, from the ratio before
  // rounding.
  const Case cases[] = {
      {"bars above and below",
       fixedIn(320, 180, 1920, 1200),
       {0, 60, 1920, 1080, 1 / 6.0, 1 / 6.0}},
      {"a scale that is no whole number, height rounded up",
       fixedIn(320, 180, 1000, 1000),
       {0, 218, 1000, 563, 1 / 3.125, 1 / 3.125}},
      {"bars left and right",
       fixedIn(320, 240, 1920, 1080),
       {240, 0, 1440, 1080, 1 / 4.5, 1 / 4.5}},
      {"the window's own size", fixedIn(640, 480, 640, 480), {0, 0, 640, 480, 1, 1}},
      {"the end-to-end window", fixedIn(320, 180, 640, 480), {0, 60, 640, 360, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GameViewport area = computeGameArea(c.state);
    EXPECT_EQ(area.gameAreaX, c.area.gameAreaX);
    EXPECT_EQ(area.gameAreaY, c.area.gameAreaY);
    EXPECT_EQ(area.gameAreaWidth, c.area.gameAreaWidth);
    EXPECT_EQ(area.gameAreaHeight, c.area.gameAreaHeight);
    EXPECT_DOUBLE_EQ(area.scaleX, c.area.scaleX);
    EXPECT_DOUBLE_EQ(area.scaleY, c.area.scaleY);
  }
}

TEST(GameArea, FollowingTheWindowCoversItAndKeepsTheOffsets) {
  GameResolutionState state;
  state.drawableWidth = 800;
  state.drawableHeight = 600;
  state.pixelWidth = 400;
  state.pixelHeight = 300;
  // Offsets 3 and 4 come through, while the size and scales of 1 are replaced. The scale is pixels
  // over drawable, 400 / 800 = 0.5.
  const GameViewport viewport = followWindowViewport(state, {3, 4, 1, 1, 1, 1});
  EXPECT_EQ(viewport.gameAreaX, 3);
  EXPECT_EQ(viewport.gameAreaY, 4);
  EXPECT_EQ(viewport.gameAreaWidth, 800u);
  EXPECT_EQ(viewport.gameAreaHeight, 600u);
  EXPECT_DOUBLE_EQ(viewport.scaleX, 0.5);
  EXPECT_DOUBLE_EQ(viewport.scaleY, 0.5);
}

}  // namespace
}  // namespace qh
