#pragma once

// The per-frame input step: announced and removed sources, binding updates,
// due input events through the bindings to the players' ports, repeats,
// script sends and the transform runs they trigger. Game thread only.

#include <cstdint>

namespace qh {

// Registry reference of the function announcing new sources; 0 = none.
extern int newSourceCallback;

// Runs the step for frame `frame` scheduled at `targetTime` (SDL ns). Until
// frame 300 only sources are taken in, unless a binding update was queued.
void runInputStep(std::uint64_t frame, std::uint64_t targetTime);

// The frame loop's input pass (FrameInputPass): runInputStep.
void runFrameInputPass(std::uint64_t targetTime, std::uint64_t frameCounter);

}  // namespace qh
