/*
 * Drives runFrameLoop on fake time without a renderer and checks which hooks ran in which frame
 * before it returned. runLoop sets the globals that the hooks read, runs the loop to its end and
 * hands back the calls, the frame count and the printed text. A run ends through stopGame() in an
 * update hook or through a draw that returns false; each test puts the other ending at frame 1000,
 * out of reach.
 */
#include "core/frame_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_requests.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Hook calls as "u<frame>", "v<frame>" (the second update hook) and "d<frame>".
std::vector<std::string> calls;
// Hooks take no arguments, so they find the clock here. It points at a local of runLoop and is
// valid only while that function runs.
FrameClock* loopClock = nullptr;
std::uint64_t stopFrame = 0;
std::uint64_t fatalFrame = 0;

std::string tagged(const char* tag) { return tag + std::to_string(loopClock->frameCounter()); }

// Runs first in the frame, so a stop asked for here comes before secondUpdate and the draw, which
// the test expects to run all the same.
void firstUpdate() {
  calls.push_back(tagged("u"));
  if (loopClock->frameCounter() == stopFrame) stopGame();
}
void secondUpdate() { calls.push_back(tagged("v")); }
void loopDrawHook() { calls.push_back(tagged("d")); }

bool drawOrFail(FrameContext& frame) {
  if (frame.clock.frameCounter() == fatalFrame) return false;
  return drawWithoutRenderer(frame);
}

struct LoopRun {
  std::vector<std::string> calls;
  std::uint64_t framesCounted;
  std::string output;
};

LoopRun runLoop(std::uint64_t stopAt, std::uint64_t failAt) {
  test::FakeTime time;
  FrameClock clock(time);
  FrameHookLists hooks;
  // Registered out of order: the loop sorts them.
  hooks.addUpdateHook({secondUpdate, 5});
  hooks.addDrawHook({loopDrawHook, 0});
  hooks.addUpdateHook({firstUpdate, -5});
  calls.clear();
  loopClock = &clock;
  stopFrame = stopAt;
  fatalFrame = failAt;
  // The running flag is shared by the whole process. It is set before the loop so that the loop
  // can start, and again afterwards so that a stop does not leak into later tests.
  gameRunningFlag().store(1);
  FrameLoopParts parts{clock, hooks, gameRunningFlag(), nullptr, drawOrFail};
  test::CapturedOutput output;
  runFrameLoop(parts);
  gameRunningFlag().store(1);
  return {calls, clock.frameCounter(), output.text()};
}

TEST(FrameLoop, StopGameLetsTheFrameFinishThenReturnsAtTheTop) {
  const LoopRun run = runLoop(2, 1000);
  EXPECT_EQ(run.calls,
            (std::vector<std::string>{"u0", "v0", "d0", "u1", "v1", "d1", "u2", "v2", "d2"}));
  // Frames 0, 1 and 2 were all completed, which leaves the counter at 3.
  EXPECT_EQ(run.framesCounted, 3u);
  EXPECT_EQ(run.output, "Quillhaven has begun.\n\n");
}

TEST(FrameLoop, FatalDrawReturnsAtOnce) {
  const LoopRun run = runLoop(1000, 1);
  EXPECT_EQ(run.calls, (std::vector<std::string>{"u0", "v0", "d0", "u1", "v1"}));
  EXPECT_EQ(run.framesCounted, 1u);  // frame 1 was never paced
}

}  // namespace
}  // namespace qh
