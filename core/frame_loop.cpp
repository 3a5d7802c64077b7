/*
 * Drives the game thread: sorts the hooks, then repeats input, update hooks, draw step and pacing
 * until the running flag reads zero or a draw step fails. The entry without parameters copies the
 * installed pointers once, so a setter called later does not reach a loop that is already running.
 */
#include "core/frame_loop.h"

#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "core/log.h"
#include "platform/float_mode.h"
#include "platform/thread_name.h"

namespace qh {
namespace {

std::atomic<std::uint8_t> gameRunning{1};
FrameInputPass engineInputPass = nullptr;
FrameDrawStep engineDrawStep = drawWithoutRenderer;
FrameStats* engineStats = nullptr;

}  // namespace

bool drawWithoutRenderer(FrameContext& frame) {
  frame.clock.markDrawStart();
  frame.hooks.runDrawHooks();
  return true;
}

void runFrameLoop(FrameLoopParts& parts) {
  FrameClock& clock = parts.clock;
  parts.hooks.sort();
  printLine("Quillhaven has begun.\n\n");
  postEngineRequest(EngineRequest::ShowWindow);
  clock.start();
  FrameContext frame{clock, parts.hooks};
  while (parts.gameRunning.load() != 0) {
    const std::int64_t targetTime = clock.beginFrame();
    if (parts.inputPass)
      parts.inputPass(static_cast<std::uint64_t>(targetTime), clock.frameCounter());
    parts.hooks.runUpdateHooks();
    // Read after the update hooks, because a hook that calls setFramerate makes the current frame
    // a drawn one.
    const bool drawn = clock.drawNext();
    if (drawn) {
      // A failed draw step leaves at once, so that frame is neither paced nor recorded.
      if (!parts.drawStep(frame)) return;
    } else {
      clock.markUpdateOnly();
    }
    // The frame's start is still the clock's last tick here; pace() takes the
    // end of the work before it waits.
    const std::int64_t frameStart = clock.lastTick();
    clock.pace();
    if (parts.stats) parts.stats->record(frameStart, clock.workEnd(), drawn);
  }
}

void runFrameLoop() {
  enterEngineThread();
  nameCurrentThread("qh-game");
  FrameLoopParts parts{gameFrameClock(), frameHooks(),   gameRunning,
                       engineInputPass,  engineDrawStep, engineStats};
  runFrameLoop(parts);
  // Reached whether the flag was cleared or a draw step failed, so the main loop's wait ends in
  // both cases.
  endMainLoopWait();
}

void setFrameInputPass(FrameInputPass pass) { engineInputPass = pass; }

void setFrameDrawStep(FrameDrawStep step) { engineDrawStep = step ? step : drawWithoutRenderer; }

void setFrameStats(FrameStats* stats) { engineStats = stats; }

std::atomic<std::uint8_t>& gameRunningFlag() { return gameRunning; }

}  // namespace qh
