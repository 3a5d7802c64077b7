#pragma once

// The frame loop's draw step with the renderer: waits for the frame slot,
// acquires a swapchain image, runs the draw hooks inside the screen's
// rendering (into the game-resolution canvas when the game fixes its size),
// draws that canvas onto the window with the upscale Material (or copies it
// where that gives the same pixels), submits, presents and checks the
// window's size. Game thread.

#include <cstdint>

#include "core/frame_loop.h"

namespace qh {

struct Resource;

// The Material "*PixelUpscale2D", held from start-up for the frame drawing.
extern Resource* upscaleMaterial;

// How the game-resolution canvas reached the window, frames counted since
// start (for tests and benchmarks).
struct GameCanvasCounters {
  std::uint64_t copied = 0;
  std::uint64_t drawn = 0;
};
extern GameCanvasCounters gameCanvasCounters;

// The FrameDrawStep (core/frame_loop.h). False after "panic S", "panic E"
// or a lost device: the game has been stopped.
bool drawFrame(FrameContext& frame);

}  // namespace qh
