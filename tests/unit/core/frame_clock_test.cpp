/*
 * Most of the work here is running the real frame loop on a fake clock, where time moves by the
 * costs the hooks add and by the loop's own sleeps. runScenario builds the clock, hook lists and
 * running flag and points the global harness at them; the hooks then write one FrameRecord per
 * frame, which the scenario's check reads by frame number. A frame's sleep and restart are filled
 * in when the next frame starts, or after the loop for the last one. Separate tests cover the
 * framerate limits and the real time source. Times are in nanoseconds.
 */
#include "core/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/frame_loop.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;
// One second over 60 with the fraction dropped: 1,000,000,000 / 60 = 16,666,666.67.
constexpr std::int64_t kPeriod60 = 16'666'666;

// What a run of the real frame loop did, frame by frame, on a fake clock.
struct FrameRecord {
  std::int64_t targetTime = 0;
  bool drawn = false;
  std::int64_t sleep = -1;  // -1: the frame's pacing did not sleep
  bool restarted = false;   // the schedule restarted at the frame's end
};

// The costs take the frame number and give nanoseconds. duringUpdate may be null; it runs after
// the update's cost has been added, so a clock change made there starts from that later time.
struct Scenario {
  std::string name;
  std::uint64_t frames;
  std::function<std::int64_t(std::uint64_t)> updateCost;
  std::function<std::int64_t(std::uint64_t)> drawCost;
  std::function<void(std::uint64_t, test::FakeTime&, FrameClock&)> duringUpdate;
  std::function<void(const std::vector<FrameRecord>&, const FrameClock&)> check;
};

// The loop's hooks are plain functions: the running scenario is reached
// through these.
struct Harness {
  // These point at runScenario's locals and hold only while it runs; each run assigns a whole new
  // Harness, which also empties the records.
  const Scenario* scenario = nullptr;
  test::FakeTime* time = nullptr;
  FrameClock* clock = nullptr;
  std::atomic<std::uint8_t>* running = nullptr;
  std::vector<FrameRecord> records;
  std::size_t sleepsSeen = 0;
  std::int64_t lastBase = 0;

  // Attributes the previous frame's pacing once the next frame has begun (or
  // the loop has ended). A restart moves the base to the time of pacing; the
  // offset fold moves it by exactly one second.
  void closePreviousFrame() {
    // On the first call there is no record, so only the starting values are noted. Later, a longer
    // sleep list means the frame slept, and a base that moved by anything but 0 or 1,000,000,000
    // means a restart.
    const std::int64_t base = clock->clockBase();
    if (!records.empty()) {
      FrameRecord& previous = records.back();
      if (time->sleeps.size() > sleepsSeen) previous.sleep = time->sleeps.back();
      previous.restarted = base != lastBase && base != lastBase + 1'000'000'000;
    }
    sleepsSeen = time->sleeps.size();
    lastBase = base;
  }
};
Harness harness;

void recordFrameStart(std::uint64_t targetTime, std::uint64_t frame) {
  harness.closePreviousFrame();
  // Frames count from 0 without gaps, so a record's index is its frame number.
  EXPECT_EQ(frame, harness.records.size());
  harness.records.push_back({static_cast<std::int64_t>(targetTime)});
}

void updateHook() {
  const std::uint64_t frame = harness.clock->frameCounter();
  harness.time->advance(harness.scenario->updateCost(frame));
  if (harness.scenario->duringUpdate)
    harness.scenario->duringUpdate(frame, *harness.time, *harness.clock);
  // Clearing the flag in the last update still lets that frame draw and pace itself: the steady
  // scenario expects all 20 frames to draw and sleep.
  if (frame + 1 == harness.scenario->frames) harness.running->store(0);
}

void clockDrawHook() {
  harness.records.back().drawn = true;
  harness.time->advance(harness.scenario->drawCost(harness.clock->frameCounter()));
}

// Runs the real loop on the scenario and checks what it did.
void runScenario(const Scenario& scenario) {
  test::FakeTime time;
  FrameClock clock(time);
  FrameHookLists hooks;
  std::atomic<std::uint8_t> running{1};
  hooks.addUpdateHook({updateHook, 0});
  hooks.addDrawHook({clockDrawHook, 0});
  harness = Harness{&scenario, &time, &clock, &running};
  FrameLoopParts parts{clock, hooks, running, recordFrameStart, drawWithoutRenderer};
  test::CapturedOutput quiet;
  runFrameLoop(parts);
  harness.closePreviousFrame();
  EXPECT_EQ(clock.frameCounter(), scenario.frames);
  ASSERT_EQ(harness.records.size(), scenario.frames);
  scenario.check(harness.records, clock);
}

std::vector<std::uint64_t> drawnFrames(const std::vector<FrameRecord>& records) {
  std::vector<std::uint64_t> drawn;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].drawn) drawn.push_back(i);
  return drawn;
}

std::vector<std::uint64_t> restartFrames(const std::vector<FrameRecord>& records) {
  std::vector<std::uint64_t> restarts;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].restarted) restarts.push_back(i);
  return restarts;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> frames;
  for (std::uint64_t f = first; f <= last; ++f) frames.push_back(f);
  return frames;
}

// The ignored parameter lets std::bind turn a fixed cost into a function of the frame number.
std::int64_t constant(std::int64_t value, std::uint64_t) { return value; }

TEST(FrameClock, PacingScenarios) {
  using std::placeholders::_1;
  const std::vector<Scenario> scenarios = {
      {"steady frames sleep the rest of their period and all draw", 20,
       std::bind(constant, 2 * kMillisecond, _1), std::bind(constant, 3 * kMillisecond, _1),
       nullptr,
       [](const std::vector<FrameRecord>& records, const FrameClock&) {
         EXPECT_EQ(drawnFrames(records), range(0, 19));
         for (const FrameRecord& r : records) EXPECT_EQ(r.sleep, kPeriod60 - 5 * kMillisecond);
         EXPECT_TRUE(restartFrames(records).empty());
       }},
      {"a 5 s stall in a draw catches up for two seconds, then restarts", 140,
       std::bind(constant, kMillisecond, _1),
       [](std::uint64_t frame) { return frame == 10 ? 5'000 * kMillisecond : kMillisecond; },
       nullptr,
       [](const std::vector<FrameRecord>& records, const FrameClock&) {
         // Frame 10 ends almost 5 s late. Frames 11 to 131 only update, 1 ms each, and make up 121
         // periods of schedule, just over 2 s; then the restart drops the roughly 3.1 s still
         // owed. Frame 132 sleeps again but is not drawn, and drawing resumes at 133.
         std::vector<std::uint64_t> expected = range(0, 10);
         for (std::uint64_t f : range(133, 139)) expected.push_back(f);
         EXPECT_EQ(drawnFrames(records), expected);
         EXPECT_EQ(restartFrames(records), std::vector<std::uint64_t>{131});
         for (std::uint64_t f : range(10, 131)) EXPECT_EQ(records[f].sleep, -1) << f;
         EXPECT_GT(records[132].sleep, 0);
       }},
      {"updates of 1.5 periods draw every 6 or 7 frames", 120,
       std::bind(constant, 3 * kPeriod60 / 2, _1), std::bind(constant, 0, _1), nullptr,
       [](const std::vector<FrameRecord>& records, const FrameClock& clock) {
         const auto drawn = drawnFrames(records);
         // Each update takes 24,999,999 ns, more than a period, so no frame has time left to
         // sleep. The minimum of ten draws keeps the gap loop from passing on an almost empty
         // list.
         ASSERT_GE(drawn.size(), 10u);
         for (std::size_t i = 1; i < drawn.size(); ++i) {
           const auto gap = drawn[i] - drawn[i - 1];
           EXPECT_TRUE(gap == 6 || gap == 7) << "gap " << gap << " before frame " << drawn[i];
         }
         EXPECT_TRUE(clock.slowMode());
         for (const FrameRecord& r : records) EXPECT_EQ(r.sleep, -1);
       }},
      {"1000 fps with 1.2 ms updates draws at least every tenth frame", 300,
       std::bind(constant, 12 * kMillisecond / 10, _1), std::bind(constant, 0, _1),
       [](std::uint64_t frame, test::FakeTime&, FrameClock& clock) {
         // The period becomes 1,000,000 ns, less than the 1,200,000 ns an update takes, so the
         // loop cannot keep up even without draws.
         if (frame == 0) clock.setFramerate(1000);
       },
       [](const std::vector<FrameRecord>& records, const FrameClock& clock) {
         const auto drawn = drawnFrames(records);
         ASSERT_GE(drawn.size(), 20u);
         for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_LE(drawn[i] - drawn[i - 1], 10u);
         EXPECT_TRUE(clock.slowMode());
       }},
      {"setFramerate in an update draws that frame and updates the next only", 40,
       std::bind(constant, kMillisecond, _1), std::bind(constant, kMillisecond, _1),
       [](std::uint64_t frame, test::FakeTime&, FrameClock& clock) {
         if (frame == 30) clock.setFramerate(30);
       },
       [](const std::vector<FrameRecord>& records, const FrameClock& clock) {
         EXPECT_TRUE(records[30].drawn);
         EXPECT_FALSE(records[31].drawn);
         EXPECT_TRUE(records[32].drawn);
         // The new schedule starts at the setFramerate call, after frame 30's update cost. Two
         // costs of 1 ms follow, and 33,333,333 - 2,000,000 = 31,333,333 ns remain to sleep.
         EXPECT_EQ(records[31].sleep,
                   33'333'333 - 2 * kMillisecond);  // frame 30's draw, 31's update
         EXPECT_EQ(records[31].targetTime, records[32].targetTime - 33'333'333);
         EXPECT_EQ(clock.framePeriod(), 33'333'333);
       }},
      {"the offset fold keeps frames exactly one period apart", 200,
       std::bind(constant, kMillisecond, _1), std::bind(constant, kMillisecond, _1), nullptr,
       [](const std::vector<FrameRecord>& records, const FrameClock& clock) {
         // Moving a second from the offset to the base must not shift a target: frame 199 lies 199
         // * 16,666,666 = 3,316,666,534 ns after frame 0, so the base has moved by three whole
         // seconds.
         for (std::size_t i = 0; i < records.size(); ++i)
           EXPECT_EQ(records[i].targetTime,
                     records[0].targetTime + static_cast<std::int64_t>(i) * kPeriod60);
         EXPECT_LE(clock.clockOffset(), 1'000'000'000);
         EXPECT_EQ(clock.clockBase(), records[0].targetTime + 3'000'000'000);
       }},
      {"a clock stepping back restarts the schedule and frames sleep again", 40,
       std::bind(constant, kMillisecond, _1), std::bind(constant, kMillisecond, _1),
       [](std::uint64_t frame, test::FakeTime& time, FrameClock&) {
         if (frame == 20) time.advance(-1'000'000'000);
       },
       [](const std::vector<FrameRecord>& records, const FrameClock&) {
         EXPECT_EQ(restartFrames(records), std::vector<std::uint64_t>{20});
         // Without the restart, this frame would sleep for over a second to reach its old
         // deadline.
         EXPECT_EQ(records[20].sleep, -1);
         EXPECT_EQ(drawnFrames(records), range(0, 39));
         for (std::uint64_t f : range(21, 39))
           EXPECT_EQ(records[f].sleep, kPeriod60 - 2 * kMillisecond) << f;
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A failed ASSERT leaves only runScenario, so the scenarios after it still run.
    runScenario(scenario);
  }
}

TEST(FrameClock, SetFramerateClampsEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fps;
    double rate;
    std::int64_t period;
  };
  // Rates are held between 0.25 and 1000, and NaN becomes 1000. The period is a second divided by
  // the rate, fraction dropped: 1,000,000,000 / 144 gives 6,944,444.
  const Case cases[] = {
      {0, 0.25, 4'000'000'000}, {-5, 0.25, 4'000'000'000},   {5000, 1000, 1'000'000},
      {inf, 1000, 1'000'000},   {nan, 1000, 1'000'000},      {-inf, 0.25, 4'000'000'000},
      {60, 60, 16'666'666},     {0.25, 0.25, 4'000'000'000}, {144, 144, 6'944'444},
  };
  for (const Case& c : cases) {
    test::FakeTime time;
    FrameClock clock(time);
    clock.start();
    // Moves the time away from the start, so the checks below show that setFramerate itself reset
    // the base and the last tick.
    time.advance(123);
    clock.setFramerate(c.fps);
    EXPECT_EQ(clock.frameRate(), c.rate) << c.fps;
    EXPECT_EQ(clock.framePeriod(), c.period) << c.fps;
    EXPECT_EQ(clock.clockBase(), time.now());
    EXPECT_EQ(clock.lastTick(), time.now());
    EXPECT_EQ(clock.clockOffset(), 0);
    EXPECT_TRUE(clock.drawNext());
  }
}

// The game thread's sleep ends at its deadline or after it, never before:
// a frame never starts ahead of its schedule. (How late it wakes is the
// machine's: frame_pacing_bench measures it.)
TEST(SystemTimeSource, SleepsNeverEndBeforeTheirTime) {
  TimeSource& time = systemTimeSource();
  // Zero and negative sleeps are accepted too; they pass as long as the clock does not run
  // backwards.
  for (const std::int64_t nanoseconds :
       {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, std::int64_t{100'000}, 2 * kMillisecond,
        5 * kMillisecond}) {
    SCOPED_TRACE(nanoseconds);
    for (int i = 0; i < 5; ++i) {
      const std::int64_t start = time.now();
      time.sleep(nanoseconds);
      EXPECT_GE(time.now() - start, nanoseconds);
    }
  }
}

}  // namespace
}  // namespace qh
