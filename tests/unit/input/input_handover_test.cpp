// Events handed over by a pump thread while the game thread steps: each is
// applied once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

class InputHandOver : public test::InputModelTest {};

TEST_F(InputHandOver, HandOversWhileSteppingApplyEachEventOnceInOrder) {
  declareInputPorts({}, {"Sum", "Last"});
  const std::int32_t source = addSource(2);
  AnalogBinding sum = analogTo(0);
  // A relative binding adds each value up, so an event lost or applied twice shows in the total.
  sum.isRelative = 1;
  bind(source, 0, {}, {sum});
  bind(source, 1, {}, {analogTo(1)});
  constexpr int kPasses = 2000;
  constexpr int kPerPass = 5;
  std::atomic<bool> done{false};
  std::thread pump([&] {
    std::uint64_t time = 1;
    for (int pass = 0; pass < kPasses; ++pass) {
      for (int i = 0; i < kPerPass; ++i, ++time) {
        queueInputEvent({source, 0, 1.0, time});
        // The value grows with the time, so events applied out of order would make the port's
        // value drop.
        queueInputEvent({source, 1, static_cast<double>(time) / 1e6, time});
      }
      handOverInputEvents();
      if (pass % 64 == 0) std::this_thread::yield();
    }
    // Set after the last hand-over, so a game thread that sees it knows all events are ready to be
    // taken.
    done = true;
  });
  std::uint64_t frame = 300;
  double lastSeen = 0;
  auto stepOnce = [&] {
    // The largest possible time limit, so no event is held back for being too new.
    runInputStep(frame++, ~0ull);
    const double last = analogPortOf(0, 1)->value;
    EXPECT_GE(last, lastSeen);  // never an older event after a newer one
    lastSeen = last;
  };
  while (!done) stepOnce();
  pump.join();
  // Events handed over after the loop's last step are still waiting; this step takes them in
  // before the totals are checked.
  stepOnce();
  // One unit per event on input 0: 2000 * 5 = 10'000, with nothing missing or doubled.
  EXPECT_EQ(analogPortOf(0, 0)->raw, kPasses * kPerPass);
  EXPECT_EQ(analogPortOf(0, 1)->lastTime, static_cast<std::uint64_t>(kPasses * kPerPass));
  EXPECT_DOUBLE_EQ(lastSeen, kPasses * kPerPass / 1e6);
}

}  // namespace
}  // namespace qh
