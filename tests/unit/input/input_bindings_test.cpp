// Ports, players and binding updates.
#include <gtest/gtest.h>

#include <set>

#include "input/binding_updates.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

using test::InputModelTest;

// First in the file: nothing has reset the model yet.
TEST(InputPlayers, StaticInitialisationMakesOnePlayer) {
  // These globals must be usable before any code has run a reset: one player, with no port states
  // since no ports are declared.
  EXPECT_EQ(playerCount, 1);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_TRUE(players[0].digitalPorts.empty());
}

// Each test starts with digital ports Jump (0) and Fire (1), analog port MoveX (0) and one source
// of four inputs, 0 to 3.
class InputBindings : public InputModelTest {
 protected:
  void SetUp() override {
    InputModelTest::SetUp();
    declareInputPorts({"Jump", "Fire"}, {"MoveX"});
    source = addSource(4);
  }
  std::int32_t source = 0;
};

TEST_F(InputBindings, FindPortByName) {
  // The expected words hold the port index in the upper 16 bits and 1 for digital or 0 for analog
  // in the lower. Fire is 1 << 16 | 1. MoveX is therefore plain 0, a valid result, and an unknown
  // name is told by index 0xFFFF.
  EXPECT_EQ(findPortByName("Jump"), 0x1u);
  EXPECT_EQ(findPortByName("Fire"), 0x10001u);
  EXPECT_EQ(findPortByName("MoveX"), 0u);
  EXPECT_EQ(findPortByName("Nope"), 0xFFFF0001u);
}

TEST_F(InputBindings, AnUpdateInPlaceKeepsTheKeyAndTheLastInput) {
  bind(source, 1, {digitalTo(0)});
  applyBindingUpdates(300);
  // Copied, not referenced: the update below may change the list it comes from.
  const std::uint16_t key = findInputSource(source)->inputBindings[1].digitalKeys.at(0);
  DigitalPortState& jump = *digitalPortOf(0, 0);
  jump.lastSource = 77;  // as if another input had changed the port since
  jump.lastInput = 3;
  DigitalBinding changed = digitalTo(0);
  changed.cutoff = 0.8;
  changed.repeatFrame = 5;
  // Same input and same port as before, which is what makes this a change of the existing binding
  // rather than a new one.
  bind(source, 1, {changed});
  applyBindingUpdates(301);
  const auto& keys = findInputSource(source)->inputBindings[1].digitalKeys;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], key);
  EXPECT_EQ(digitalBindings.at(key).cutoff, 0.8);
  // Removing and re-adding the binding would have reset these; the made-up values 77 and 3 show
  // that the port was left alone.
  EXPECT_EQ(jump.lastSource, 77);
  EXPECT_EQ(jump.lastInput, 3);
  EXPECT_EQ(jump.bindingKeys, std::vector<std::uint16_t>{key});
}

TEST_F(InputBindings, BothBindingsOfAnInputGoInOneUpdate) {
  bind(source, 0, {digitalTo(0), digitalTo(1)}, {analogTo(0)});
  applyBindingUpdates(300);
  ASSERT_EQ(digitalBindings.size(), 2u);
  // An update replaces both lists of the input: the empty digital list removes Jump and Fire,
  // while MoveX is named again and survives.
  bind(source, 0, {}, {analogTo(0)});
  applyBindingUpdates(301);
  EXPECT_TRUE(digitalBindings.empty());
  EXPECT_TRUE(findInputSource(source)->inputBindings[0].digitalKeys.empty());
  EXPECT_TRUE(digitalPortOf(0, 0)->bindingKeys.empty());
  EXPECT_TRUE(digitalPortOf(0, 1)->bindingKeys.empty());
  EXPECT_EQ(digitalPortOf(0, 0)->lastInput, -1);  // it named the input
  EXPECT_EQ(analogBindings.size(), 1u);
}

TEST_F(InputBindings, ABindingMadeOnAHeldInputReleasesWithIt) {
  // Both inputs change before anything is bound to them, so the later bindings have to start from
  // the value the source already holds.
  push(source, 0, 1, 1);
  push(source, 1, 0.6, 2);
  bind(source, 2, {});  // ends the hold only
  runInputStep(300, 300'999);
  AnalogBinding stick = analogTo(0);
  // 0.6 lies outside the deadzone and comes through unchanged; the later 0.1 lies inside and gives
  // 0.
  stick.deadzone = 0.2;
  bind(source, 0, {digitalTo(0)});
  bind(source, 1, {}, {stick});
  runInputStep(301, 301'999);
  EXPECT_EQ(flags(0, 0), "1 0 0");  // held, with no press
  EXPECT_EQ(analogPortOf(0, 0)->value, 0.6);
  // The time must not pass the 302'999 given to the next step, or the release would wait for a
  // later one.
  push(source, 0, 0, 302'000);
  push(source, 1, 0.1, 302'001);
  runInputStep(302, 302'999);
  EXPECT_EQ(flags(0, 0), "0 0 1");
  EXPECT_EQ(analogPortOf(0, 0)->value, 0.0);
}

TEST_F(InputBindings, ResizingIgnoresBadCounts) {
  // 0, 17 and 300 are refused, and 1 is already the size, so none of them may disturb the table.
  for (std::uint32_t n : {0u, 17u, 300u, 1u}) {
    SCOPED_TRACE(n);
    resizePlayerTable(n);
    EXPECT_EQ(playerCount, 1);
    EXPECT_EQ(players.size(), 1u);
  }
  resizePlayerTable(4);
  ASSERT_EQ(playerCount, 4);
  EXPECT_EQ(players[3].digitalPorts.size(), 2u);  // states for every port
  EXPECT_EQ(players[3].analogPorts.size(), 1u);
}

TEST_F(InputBindings, ShrinkingMovesInputsAndTheirHeldPortsToPlayerZero) {
  resizePlayerTable(4);
  InputSource& s = *findInputSource(source);
  // With two players left, player 1 still exists and keeps input 0, while inputs of players 2 and
  // 3 fall to player 0.
  s.inputPlayers = {1, 2, 3, 3};
  bind(source, 2, {digitalTo(0)});
  bind(source, 3, {}, {analogTo(0)});
  push(source, 2, 1, 1);
  push(source, 3, -0.5, 2);
  runInputStep(300, 300'999);
  ASSERT_EQ(flags(3, 0), "1 1 0");
  ASSERT_EQ(analogPortOf(3, 0)->value, -0.5);
  resizePlayerTable(2);
  EXPECT_EQ(playerCount, 2);
  EXPECT_EQ(s.inputPlayers, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  // The press edge moves along with the hold, since no step has run since the press.
  EXPECT_EQ(flags(0, 0), "1 1 0");
  EXPECT_EQ(analogPortOf(0, 0)->value, -0.5);
  // The binding is listed once at its new port; a key left behind or added twice would make later
  // events count wrongly.
  EXPECT_EQ(digitalPortOf(0, 0)->bindingKeys.size(), 1u);
  // Its release now reaches player 0.
  push(source, 2, 0, 301'000);
  runInputStep(301, 301'999);
  EXPECT_EQ(flags(0, 0), "0 0 1");
}

TEST_F(InputBindings, RebindingSeventyThousandTimesKeepsKeysUnique) {
  // Keys are 16 bits wide, so 70'000 new bindings pass the 65'536 possible values and come round
  // to numbers used before. Switching input 0 between two ports forces a new key in each pass.
  for (int i = 0; i < 70'000; ++i) {
    bind(source, 0, {digitalTo(static_cast<std::uint16_t>(i % 2))});
    // Always the same port, so this binding is updated in place and keeps its key, which the keys
    // for input 0 must then step over.
    bind(source, 1, {digitalTo(1)});
    applyBindingUpdates(300);
  }
  ASSERT_EQ(digitalBindings.size(), 2u);
  const auto& keys0 = findInputSource(source)->inputBindings[0].digitalKeys;
  const auto& keys1 = findInputSource(source)->inputBindings[1].digitalKeys;
  ASSERT_EQ(keys0.size(), 1u);
  ASSERT_EQ(keys1.size(), 1u);
  EXPECT_NE(keys0[0], keys1[0]);
  push(source, 0, 1, 1);
  runInputStep(300, 300'999);
  // The last i is 69'999, an odd number, which selects port 1.
  EXPECT_EQ(flags(0, 1), "1 1 0");  // the last binding of input 0 was to Fire
}

}  // namespace
}  // namespace qh
