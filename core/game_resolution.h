#pragma once

#include <cstdint>

namespace qh {

// The size the game draws at and the window sizes it is fitted into.
struct GameResolutionState {
  std::uint32_t gameWidth = 0;
  std::uint32_t gameHeight = 0;
  std::uint32_t drawableWidth = 0;
  std::uint32_t drawableHeight = 0;
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;
  bool followsWindow = true;
};

// What the window, the swapchain and the scripts ask for; the game thread
// applies it once per frame. Written at start-up on the main thread before the
// game thread exists, then only on the game thread.
GameResolutionState& wantedGameResolution();

// What the game thread applied last (the sizes scripts read with
// getGameWidth and the like); the defaults until the first apply. Game
// thread.
GameResolutionState& appliedGameResolution();

}  // namespace qh
