#pragma once

#include <atomic>
#include <cstdint>

#include "core/frame_clock.h"
#include "core/frame_hooks.h"
#include "core/frame_stats.h"

namespace qh {

// What one frame's draw step works with.
struct FrameContext {
  FrameClock& clock;
  const FrameHookLists& hooks;
};

// Frame input pass: takes announced sources and applies due input, given the
// frame's target time and counter.
using FrameInputPass = void (*)(std::uint64_t targetTime, std::uint64_t frameCounter);

// Draw step of a frame that is to be drawn: marks the draw on the clock, runs
// the draw hooks inside the frame's rendering and presents. Returns false
// after a failure the loop cannot go on from (stopGame has been called).
using FrameDrawStep = bool (*)(FrameContext& frame);

// Stand-in draw step until a renderer installs its own: marks the draw and
// runs the draw hooks.
bool drawWithoutRenderer(FrameContext& frame);

struct FrameLoopParts {
  FrameClock& clock;
  FrameHookLists& hooks;
  std::atomic<std::uint8_t>& gameRunning;
  FrameInputPass inputPass = nullptr;
  FrameDrawStep drawStep = drawWithoutRenderer;
  // When set, every frame is counted and a line printed once a second.
  FrameStats* stats = nullptr;
};

// The loop itself: sorts the hooks, announces the start, then runs frames
// while the game-running flag is set at the top of a frame.
void runFrameLoop(FrameLoopParts& parts);

// The game thread's entry: the loop on the engine's clock, hooks and flag,
// then the end of the main loop's wait (endMainLoopWait).
void runFrameLoop();

// Installed at start-up, before the game thread starts.
void setFrameInputPass(FrameInputPass pass);
void setFrameDrawStep(FrameDrawStep step);
// The engine's frame figures ("author:stats"); null (the default) for none.
void setFrameStats(FrameStats* stats);

// 1 while the game runs; cleared once, from any thread, by stopGame.
std::atomic<std::uint8_t>& gameRunningFlag();

}  // namespace qh
