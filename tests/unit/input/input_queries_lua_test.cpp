// The port state globals and sendInput through the real Lua state.
#include <gtest/gtest.h>

#include <string>

#include "input/input_model.h"
#include "input/input_sources.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

// A script maps one keyboard-type source for two players: Space drives Jump for player 0, and
// Stick drives both MoveX and Fire for player 1. Each test then begins right after the step that
// took one event from each input.
class StateQueries : public test::InputScriptTest {
 protected:
  void SetUp() override {
    InputScriptTest::SetUp();
    run("setInputPorts({'Jump', 'Fire'}, {'MoveX'}) setMaxPlayers(2)");
    InputSourceInfo info;
    info.type = kKeyboardSourceType;
    source = createInputSource(info, {"Space", "Stick"}, {}, 0);
    test::takeInAnnouncedSources();
    lua_pushinteger(L, source);
    lua_setglobal(L, "id");
    run("assignInputToPlayer(id, 'Stick', 1) "
        "updateMapping(id, {Space = 'Jump', Stick = {{'MoveX'}, {'Fire'}}})");
    // The mapping gets a step of its own, so the two events below meet bindings that are already
    // in place.
    step();
    push(source, 0, 1, 123'456);
    // One event feeds two ports: 0.75 becomes the MoveX value and is also high enough to hold
    // Fire.
    push(source, 1, 0.75, 123'457);
    step();
  }
  std::int32_t source = 0;
};

TEST_F(StateQueries, ReadThePlayersPortStates) {
  // Lua hands source ids back as floats, so the rows append ".0" to this integer text.
  const std::string id = std::to_string(source);
  struct Row {
    const char* call;
    std::string result;
  };
  // The player argument wraps at 256: 257 reads player 1 and finds Fire held, while 256 reads
  // player 0, whose MoveX is 0.0. A port without input reports source 0.0 and input 4294967295.0,
  // which is -1 as an unsigned 32-bit number.
  const Row rows[] = {
      {"isHeld('Jump'), isHeld('Jump', 0), wasPressed('Jump'), wasReleased('Jump')",
       "true, true, true, false"},
      {"isHeld('Fire', 1), isHeld('Fire'), isHeld('Fire', 1, 'x'), isHeld('Fire', 257)",
       "true, false, false, true"},
      {"getAxis('MoveX', 1), getAxis('MoveX', 256), getAxis('MoveX', -1), getAxis('Jump', 1)",
       "0.75, 0.0, 0.0, 0.0"},
      {"axisChanged('MoveX', 1), getAxisPrevious('MoveX', 1), wasHeld('Jump')", "true, 0.0, false"},
      {"getLastInputUsed('Jump')", id + ".0, 0.0"},
      {"getLastInputUsed('MoveX', 1)", id + ".0, 1.0"},
      {"getLastInputUsed('MoveX')", "0.0, 4294967295.0"},  // untouched for player 0
      {"getLastInputUsed('Nope')", "0.0, 4294967295.0"},
      {"getLastInputName('Jump'), getLastInputName('MoveX', 1), getLastInputName('MoveX')",
       "Space, Stick, "},
      {"getLastInputTime('Jump'), getLastInputTime('Fire', 1), getLastInputTime('Nope')",
       "123456, 123457, 0"},
      {"wasPressed('Jump', 2), isHeld(5), isHeld(true)", "false, false, false"},
      {"math.type(getAxis('MoveX', 1)), math.type(getLastInputTime('Jump')), "
       "math.type(select(2, getLastInputUsed('Jump')))",
       "float, integer, float"},
      {"#getInputData(99), getInputData() ~= getInputData(), receivedInputData(0)",
       "0, true, false"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(run(std::string("return ") + row.call), row.result) << row.call;
  // The next frame: edges gone, previous rolled.
  step();
  EXPECT_EQ(run("return wasPressed('Jump'), wasHeld('Jump'), getAxisPrevious('MoveX', 1), "
                "axisChanged('MoveX', 1)"),
            "false, true, 0.75, false");
  // The source leaves: the last-input name goes with it.
  {
    // An event with a null record announces a removal. It is queued under the queue's mutex.
    std::lock_guard lock(sourceEventMutex());
    sourceEvents().push_back({now(), source, nullptr});
  }
  step();
  EXPECT_EQ(run("return getLastInputName('Jump'), isHeld('Jump')"), ", false");
}

TEST_F(StateQueries, SendsReachTheNextStep) {
  // Fire is already held, so two relative sends flip it off and on again. The last three sends
  // name an unknown port, a player beyond the two allowed and a value that is no number; none of
  // them raises or shows in the results below.
  run("sendInput('Jump', false) sendInput('Fire', true, true, 1) sendInput('Fire', true, true, 1) "
      "sendInput('MoveX', 0.75, true, 1) sendInput('MoveX', 0.75, true, 1) "
      "sendInput('Nope', true) sendInput('Jump', true, false, 2) sendInput('MoveX', 'x')");
  EXPECT_EQ(run("return isHeld('Jump')"), "true");  // nothing before the step
  step();
  EXPECT_EQ(run("return isHeld('Jump'), isHeld('Fire', 1), getAxis('MoveX', 1), getAxis('MoveX')"),
            "false, true, 1.0, 0.0");
  // The raw value keeps the whole sum, 0.75 + 0.75 + 0.75, although getAxis has just returned it
  // limited to 1.0.
  EXPECT_EQ(analogPortOf(1, 0)->raw, 2.25);  // 0.75 from the stick, plus two sends
  // Both times are still those of the fixture's events, so a send does not count as the last
  // input.
  EXPECT_EQ(run("return getLastInputTime('Jump'), getLastInputTime('MoveX', 1)"), "123456, 123457");
}

}  // namespace
}  // namespace qh
