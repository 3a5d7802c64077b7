// The per-frame input step through native bindings: the start-up hold, the
// digital and analog rules, repeats, sends and source removal.
#include "input/input_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/input_model.h"
#include "input/input_sources.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

using test::InputModelTest;

// Digital and analog ports are numbered separately, so both first ports are 0. Fire is digital
// port 1.
constexpr std::uint16_t kJump = 0;
constexpr std::uint16_t kMoveX = 0;

// One frame of a scenario: events (input, value) stamped F * 1000 + their
// position, the step at T = F * 1000 + 999, then what the port shows.
struct ScenarioFrame {
  std::uint64_t frame;
  std::vector<std::pair<std::int32_t, double>> events;
  std::string expected;  // digital: "held pressed released"; analog: "value changed"
};

class InputStep : public InputModelTest {
 protected:
  void SetUp() override {
    InputModelTest::SetUp();
    declareInputPorts({"Jump", "Fire"}, {"MoveX"});
    source = addSource(8);
  }

  // Only the listed frames are stepped. The repeat rules go by the frame number passed in, so a
  // row may jump from 1001 to 1009 without running the steps between.
  void stepFrame(const ScenarioFrame& f) {
    std::uint64_t order = 0;
    for (const auto& [input, value] : f.events)
      push(source, input, value, f.frame * 1000 + order++);
    runInputStep(f.frame, f.frame * 1000 + 999);
  }

  // Shows the value a reader of the port gets and not the raw sum, which can lie outside the
  // range.
  static std::string analogShown(std::uint16_t port) {
    const AnalogPortState* state = analogPortOf(0, port);
    char text[64];
    std::snprintf(text, sizeof text, "%g %d", state->value, state->changed);
    return text;
  }

  std::int32_t source = 0;
};

// A default binding is neither a toggle nor inverted and gives way to other bindings on its port.
// The edit function changes single fields; a lambda without captures converts to this pointer
// type.
DigitalBinding digital(void (*edit)(DigitalBinding&) = nullptr) {
  DigitalBinding binding;
  binding.port = kJump;
  if (edit) edit(binding);
  return binding;
}

struct DigitalRow {
  const char* name;
  std::vector<DigitalBinding> bindings;  // binding i on input i
  std::vector<ScenarioFrame> frames;
};

TEST_F(InputStep, DigitalRules) {
  // Scenarios start at frame 300 or later, when the start-up hold is over. A repeat shows as "1 1
  // 1", a release and a new press within one step while the key stays down: pressed at 1000, it
  // fires at 1010 and 1020. In the last row input 0 goes down at 1001 and would repeat at 1011,
  // but input 1 still holds the port, so no edge appears.
  const std::vector<DigitalRow> rows = {
      {"two conceding keys hold while either is down",
       {digital(), digital()},
       {{300, {{0, 1}}, "1 1 0"},
        {301, {{1, 1}}, "1 0 0"},
        {302, {{0, 0}}, "1 0 0"},
        {303, {{1, 0}}, "0 0 1"}}},
      {"a non-conceding release overrides a held key",
       {digital(), digital([](DigitalBinding& b) { b.canConcede = 0; })},
       {{300, {{0, 1}}, "1 1 0"}, {301, {{1, 1}}, "1 0 0"}, {302, {{1, 0}}, "0 0 1"}}},
      {"a toggle flips per press and ignores releases",
       {digital([](DigitalBinding& b) { b.isToggle = 1; })},
       {{300, {{0, 1}}, "1 1 0"},
        {301, {{0, 0}}, "1 0 0"},
        {302, {{0, 1}}, "0 0 1"},
        {303, {{0, 0}}, "0 0 0"}}},
      {"the cutoff itself is off",
       {digital()},
       {{300, {{0, 0.5}}, "0 0 0"}, {301, {{0, 0.500001}}, "1 1 0"}}},
      {"an inverted binding is on at rest",
       {digital([](DigitalBinding& b) { b.isInverted = 1; })},
       {{300, {}, "1 0 0"}, {301, {{0, 1}}, "0 0 1"}}},
      {"press and release in one frame",
       {digital()},
       {{300, {{0, 1}, {0, 0}}, "0 1 1"}, {301, {}, "0 0 0"}}},
      {"repeatFrame 10 presses again every 10 frames",
       {digital([](DigitalBinding& b) { b.repeatFrame = 10; })},
       {{1000, {{0, 1}}, "1 1 0"},
        {1001, {}, "1 0 0"},
        {1009, {}, "1 0 0"},
        {1010, {}, "1 1 1"},
        {1011, {}, "1 0 0"},
        {1020, {}, "1 1 1"},
        {1021, {{0, 0}}, "0 0 1"},
        {1030, {}, "0 0 0"}}},
      {"no repeat while another binding holds the port",
       {digital([](DigitalBinding& b) { b.repeatFrame = 10; }), digital()},
       {{1000, {{1, 1}}, "1 1 0"}, {1001, {{0, 1}}, "1 0 0"}, {1011, {}, "1 0 0"}}},
  };
  for (const DigitalRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Ports, bindings and sources of the previous row are removed, so the ports must be declared
    // again before anything is bound to them.
    clearAll();
    declareInputPorts({"Jump", "Fire"}, {"MoveX"});
    source = addSource(8);
    // Binding i listens to input i, which is how the event pairs in the rows choose a binding.
    for (std::size_t i = 0; i < row.bindings.size(); ++i)
      bind(source, static_cast<std::uint32_t>(i), {row.bindings[i]});
    for (const ScenarioFrame& f : row.frames) {
      stepFrame(f);
      EXPECT_EQ(flags(0, kJump), f.expected) << "frame " << f.frame;
    }
  }
}

AnalogBinding analog(void (*edit)(AnalogBinding&) = nullptr) {
  AnalogBinding binding;
  binding.port = kMoveX;
  if (edit) edit(binding);
  return binding;
}

struct AnalogRow {
  const char* name;
  std::vector<AnalogBinding> bindings;
  std::vector<ScenarioFrame> frames;
};

TEST_F(InputStep, AnalogRules) {
  // The text is "value changed", and changed compares with the step before. In the last row -0.8
  // beats 0.3 because size counts and not sign. When that stick returns to 0, the port falls back
  // to the 0.3 still held on the other one.
  const std::vector<AnalogRow> rows = {
      {"an absolute deadzone reads 0",
       {analog([](AnalogBinding& b) { b.deadzone = 0.2; })},
       {{300, {{0, 0.1}}, "0 0"}, {301, {{0, 0.5}}, "0.5 1"}, {302, {{0, 0.1}}, "0 1"}}},
      {"a relative deadzone contributes nothing",
       {analog([](AnalogBinding& b) {
         // Inside the deadzone a relative binding adds nothing, so the port keeps 0.5 at frame
         // 302, where the absolute binding above drops to 0.
         b.deadzone = 0.2;
         b.isRelative = 1;
       })},
       {{300, {{0, 0.1}}, "0 0"}, {301, {{0, 0.5}}, "0.5 1"}, {302, {{0, 0.1}}, "0.5 0"}}},
      {"relative motion adds up, the value clamped",
       {analog([](AnalogBinding& b) {
         // Frame 300 adds (1 + 2) * 0.25 = 0.75 and frame 301 adds 0.5. The sum of 1.25 is shown
         // as 1 but kept, because frame 302 subtracts 0.75 and shows 0.5; a clamped sum would give
         // 0.25.
         b.isRelative = 1;
         b.scale = 0.25;
       })},
       {{300, {{0, 1}, {0, 2}}, "0.75 1"}, {301, {{0, 2}}, "1 1"}, {302, {{0, -3}}, "0.5 1"}}},
      {"a relative repeat gates additions and adds again",
       {analog([](AnalogBinding& b) {
         // The event at 301 comes within ten frames of the addition at 300 and is not added. At
         // 310 the input's current 0.25 is added again without a new event.
         b.isRelative = 1;
         b.repeatFrame = 10;
       })},
       {{300, {{0, 0.25}}, "0.25 1"}, {301, {{0, 0.25}}, "0.25 0"}, {310, {}, "0.5 1"}}},
      {"conceding sticks: the larger deflection wins, then the other",
       {analog(), analog()},
       {{300, {{0, 0.3}}, "0.3 1"}, {301, {{1, -0.8}}, "-0.8 1"}, {302, {{1, 0}}, "0.3 1"}}},
  };
  for (const AnalogRow& row : rows) {
    SCOPED_TRACE(row.name);
    clearAll();
    declareInputPorts({"Jump", "Fire"}, {"MoveX"});
    source = addSource(8);
    for (std::size_t i = 0; i < row.bindings.size(); ++i)
      bind(source, static_cast<std::uint32_t>(i), {}, {row.bindings[i]});
    for (const ScenarioFrame& f : row.frames) {
      stepFrame(f);
      EXPECT_EQ(analogShown(kMoveX), f.expected) << "frame " << f.frame;
    }
  }
}

TEST_F(InputStep, TheStartUpHoldKeepsEventsUntilFrame300) {
  bind(source, 0, {digital()});
  // Binding queues an update, and a queued update would end the hold early, so the flag is cleared
  // by hand.
  bindingsChanged = false;  // as if nothing was queued: the update waits too
  push(source, 0, 1, 100'000);
  push(source, 0, 0, 100'001);
  // Both events are due from frame 100 on, yet the source's input must stay at 0 through frame
  // 299.
  for (std::uint64_t f = 0; f < 300; ++f) {
    runInputStep(f, f * 1000 + 999);
    ASSERT_EQ(findInputSource(source)->inputValues[0], 0.0) << f;
  }
  EXPECT_TRUE(digitalBindings.empty());
  // Frame 300 first makes the binding and then applies both waiting events, so press and release
  // fall into one step.
  runInputStep(300, 300'999);
  EXPECT_EQ(flags(0, kJump), "0 1 1");
  EXPECT_EQ(digitalPortOf(0, kJump)->previous, 0);
}

TEST_F(InputStep, AnUpdateOrARemovalEndsTheHold) {
  bindingsChanged = false;
  // The event is already due at frame 10, so only the hold keeps it back there.
  push(source, 1, 1, 10'000);
  runInputStep(10, 10'999);
  EXPECT_EQ(findInputSource(source)->inputValues[1], 0.0);
  // This bind sets the changed flag again, and the step at frame 50 then lets the old event
  // through.
  bind(source, 0, {digital()});
  runInputStep(50, 50'999);
  EXPECT_EQ(findInputSource(source)->inputValues[1], 1.0);

  clearAll();
  declareInputPorts({"Jump"}, {});
  const std::int32_t kept = addSource(2);
  const std::int32_t removed = addSource(2);
  push(kept, 0, 1, 5'000);
  {
    // The removal is due at 20'000, so the step at frame 20 also applies the event that source
    // "kept" has had waiting since 5'000.
    std::lock_guard lock(sourceEventMutex());
    sourceEvents().push_back({20'000, removed, nullptr});
  }
  runInputStep(20, 20'999);
  EXPECT_TRUE(bindingsChanged);
  EXPECT_EQ(findInputSource(removed), nullptr);
  EXPECT_EQ(findInputSource(kept)->inputValues[0], 1.0);
}

TEST_F(InputStep, ARemovedSourceReleasesItsPortsWithoutAnEdge) {
  bind(source, 2, {digital()});
  // The expected text is empty because stepFrame only feeds and steps; the comparison is made on
  // the next line.
  stepFrame({300, {{2, 1}}, ""});
  ASSERT_EQ(flags(0, kJump), "1 1 0");
  {
    std::lock_guard lock(sourceEventMutex());
    sourceEvents().push_back({301'000, source, nullptr});
  }
  push(source, 2, 1, 301'001);  // after the removal: dropped
  // The port is cleared before the current state is copied to the previous one. Both are then 0,
  // so a script sees Jump go from held to not held without wasReleased.
  runInputStep(301, 301'999);
  EXPECT_EQ(flags(0, kJump), "0 0 0");
  EXPECT_EQ(digitalPortOf(0, kJump)->previous, 0);  // released before the roll
  EXPECT_TRUE(digitalPortOf(0, kJump)->bindingKeys.empty());
  EXPECT_TRUE(digitalBindings.empty());
}

TEST_F(InputStep, EventsOutsideTheSourceAreDropped) {
  bind(source, 0, {digital()});
  // This step creates the binding and ends the hold, so the events below can fail only because of
  // their source or input number.
  runInputStep(300, 300'999);
  push(source, -1, 1, 301'000);
  // Inputs run from 0 to 7, so 8 is the first number past the end.
  push(source, 8, 1, 301'001);
  push(source + 1000, 0, 1, 301'002);
  runInputStep(301, 301'999);
  EXPECT_EQ(flags(0, kJump), "0 0 0");
  for (double value : findInputSource(source)->inputValues) EXPECT_EQ(value, 0.0);
}

TEST_F(InputStep, LaterEventsWaitAndLastTimeIsTheEventsOwn) {
  bind(source, 0, {digital()});
  bind(source, 1, {digitalTo(1)});
  // Events are applied in queue order and not by time stamp. The press at 10 comes before the
  // release at 5, so the port ends up off and its last time is 5.
  push(source, 0, 1, 10);
  push(source, 0, 0, 5);  // not later than 10: the same batch, its own time
  push(source, 1, 1, 7);
  // This stamp is later than the steps at 300'999 and 399'999, so the event stays queued until
  // frame 400.
  push(source, 0, 1, 400'000);
  runInputStep(300, 300'999);
  EXPECT_EQ(flags(0, kJump), "0 1 1");
  EXPECT_EQ(digitalPortOf(0, kJump)->lastTime, 5u);
  EXPECT_EQ(digitalPortOf(0, 1)->lastTime, 7u);
  runInputStep(399, 399'999);
  EXPECT_EQ(flags(0, kJump), "0 0 0");
  runInputStep(400, 400'999);
  EXPECT_EQ(flags(0, kJump), "1 1 0");
  EXPECT_EQ(digitalPortOf(0, kJump)->lastTime, 400'000u);
  EXPECT_EQ(digitalPortOf(0, kJump)->lastSource, source);
  EXPECT_EQ(digitalPortOf(0, kJump)->lastInput, 0);
}

TEST_F(InputStep, SendsChangeRawStatesButNotTheLastInput) {
  bind(source, 0, {digital()}, {analog()});
  runInputStep(300, 300'999);
  PlayerInput& player = players[0];
  // A relative digital send flips the raw state, here from 0 to 1. The analog sends list the value
  // first and then the port.
  player.digitalSends.push_back({kJump, 1, 1});
  player.analogSends.push_back({0.75, kMoveX, 1});
  player.analogSends.push_back({0.75, kMoveX, 1});
  runInputStep(301, 301'999);
  EXPECT_EQ(flags(0, kJump), "1 1 0");
  // Relative analog sends add up without a limit, 0.75 + 0.75, while the port shows 1.
  EXPECT_EQ(analogPortOf(0, kMoveX)->raw, 1.5);
  EXPECT_EQ(analogShown(kMoveX), "1 1");
  // Two relative presses cancel out (each flip commits, as a press and a
  // release in one frame do); an absolute send sets the value.
  player.digitalSends.push_back({kJump, 1, 1});
  player.digitalSends.push_back({kJump, 1, 1});
  // With the relative flag at 0 the value replaces the raw 1.5 instead of being added to it.
  player.analogSends.push_back({-0.25, kMoveX, 0});
  runInputStep(302, 302'999);
  EXPECT_EQ(digitalPortOf(0, kJump)->raw, 1);
  EXPECT_EQ(flags(0, kJump), "1 1 1");
  EXPECT_EQ(analogShown(kMoveX), "-0.25 1");
  // The step empties both lists, so a send acts once and is not repeated in later frames.
  EXPECT_TRUE(player.digitalSends.empty());
  EXPECT_TRUE(player.analogSends.empty());
  // The bindings were made at frame 300 and name the input; sends leave it.
  EXPECT_EQ(digitalPortOf(0, kJump)->lastTime, 0u);
  EXPECT_EQ(analogPortOf(0, kMoveX)->lastTime, 0u);
}

}  // namespace
}  // namespace qh
