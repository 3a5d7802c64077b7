// setInputPorts, updateMapping and the player globals through the real Lua
// state: what gets declared and what gets queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/input_model.h"
#include "input/input_ports_lua.h"
#include "input/input_sources.h"
#include "tests/support/input_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Digital ports stand before the bar and analog ports after it, each with its index, which follows
// the order of declaration: 'Jump', 'Fire' gives "Fire=1 Jump=0".
std::string declaredPorts() {
  std::string text;
  for (const auto& [name, index] : digitalPortNames)
    text += name + "=" + std::to_string(index) + " ";
  text += "|";
  for (const auto& [name, index] : analogPortNames)
    text += " " + name + "=" + std::to_string(index);
  return text;
}

class SetInputPorts : public test::InputScriptTest {};

TEST_F(SetInputPorts, DeclaresOnce) {
  struct Row {
    const char* calls;
    const char* declared;
    const char* logged;
  };
  // The first call decides, even if it fails: after a name used twice, the correct second call
  // declares nothing either. Numbers are taken as names, while nil or a table with a metatable
  // counts as an empty list.
  const Row rows[] = {
      {"setInputPorts({'Jump', 'Fire'}, {'MoveX'})", "Fire=1 Jump=0 | MoveX=0", ""},
      {"setInputPorts({'Jump'}, {'MoveX'}) setInputPorts({'A'}, {'B', 'C'})", "Jump=0 | MoveX=0",
       ""},
      {"setInputPorts({'A'}, {'A'}) setInputPorts({'A'}, {'B'})", "|",
       "WARNING: Input port named twice, no ports declared: A\n"},
      {"setInputPorts(nil, {'X'})", "| X=0", ""},
      {"setInputPorts({5, 1.5}, {})", "1.5=1 5=0 |", ""},
      {"setInputPorts(setmetatable({'A'}, {}), {'B'})", "| B=0", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.calls);
    // Ports can be declared once per model, so without a reset the later rows would test nothing.
    resetInputModel();
    test::CapturedOutput output;
    EXPECT_EQ(run(row.calls), "");
    EXPECT_EQ(output.text(), row.logged);
    EXPECT_EQ(declaredPorts(), row.declared);
    // The player's port states must be sized to match, also when no ports were declared.
    EXPECT_EQ(players[0].digitalPorts.size(), digitalPortNames.size());
    EXPECT_EQ(players[0].analogPorts.size(), analogPortNames.size());
  }
}

// One letter per field: D port, c cutoff, i inverted, t toggle, k canConcede, r repeatFrame. The
// leading space lets several be strung together after an input's name.
std::string describe(const DigitalBinding& b) {
  char text[96];
  std::snprintf(text, sizeof text, " D%u c%g i%u t%u k%u r%u", b.port, b.cutoff, b.isInverted,
                b.isToggle, b.canConcede, b.repeatFrame);
  return text;
}

// The analog counterpart, with o origin, d deadzone, s scale and rel isRelative; the letter A
// keeps it apart from a digital binding of the same port index.
std::string describe(const AnalogBinding& b) {
  char text[96];
  std::snprintf(text, sizeof text, " A%u o%g d%g s%g rel%u k%u r%u", b.port, b.origin, b.deadzone,
                b.scale, b.isRelative, b.canConcede, b.repeatFrame);
  return text;
}

// Checks updates while they are still queued, before a step applies them. The source has inputs
// named "1" and "2" so that number keys in a mapping can be tested.
class UpdateMapping : public test::InputScriptTest {
 protected:
  void SetUp() override {
    InputScriptTest::SetUp();
    run("setInputPorts({'Jump', 'Fire'}, {'MoveX'})");
    InputSourceInfo info;
    info.type = kKeyboardSourceType;
    source = createInputSource(info, {"Space", "1", "2", "L Stick X"}, {}, 0);
    test::takeInAnnouncedSources();
    lua_pushinteger(L, source);
    lua_setglobal(L, "id");
  }

  // The queued updates: per update its inputs by name, sorted.
  std::string queued() const {
    std::string text;
    const InputSource& s = *findInputSource(source);
    for (const BindingUpdate& update : bindingUpdates) {
      std::vector<std::string> inputs;
      for (const InputBindingUpdate& input : update.inputs) {
        std::string line = std::string(test::inputNames(s)[input.inputIndex]) + ":";
        for (const DigitalBinding& b : input.digital) line += describe(b);
        for (const AnalogBinding& b : input.analog) line += describe(b);
        inputs.push_back(line);
      }
      // A Lua table is visited in no fixed order, so the inputs of one update are sorted to make
      // the text repeatable.
      std::sort(inputs.begin(), inputs.end());
      text += "[";
      // The separator is left out straight after the opening bracket, which also makes an update
      // without inputs read "[]".
      for (const std::string& line : inputs) text += (text.back() == '[' ? "" : "; ") + line;
      text += "]";
    }
    return text;
  }

  std::int32_t source = 0;
};

TEST_F(UpdateMapping, QueuesTheBindingsItReads) {
  struct Row {
    const char* mapping;
    const char* queued;
  };
  // repeatFrame keeps its low 8 bits, so 300 becomes 44. isRelative = 0 reads as true because 0 is
  // true in Lua. Options beside two port names are not applied to either. A mapping that names no
  // known port queues an empty entry, which unbinds the input; an unknown input name queues no
  // entry at all.
  const Row rows[] = {
      {"{Space = 'Jump'}", "[Space: D0 c0.5 i0 t0 k1 r0]"},
      {"{Space = {'Jump', isToggle = true}}", "[Space: D0 c0.5 i0 t1 k1 r0]"},
      {"{Space = {'Jump', repeatFrame = 300, cutoff = '0.75', canConcede = false}}",
       "[Space: D0 c0.75 i0 t0 k0 r44]"},
      {"{Space = {'MoveX', cutoff = 0.8, deadzone = 0.2, scale = -1, isRelative = 0}}",
       "[Space: A0 o0 d0.2 s-1 rel1 k1 r0]"},
      {"{Space = {{'Jump'}, {'Fire', isInverted = true}, 7, {{'Jump'}}}}",
       "[Space: D0 c0.5 i0 t0 k1 r0 D1 c0.5 i1 t0 k1 r0]"},
      {"{Space = {'Jump', 'Fire', isToggle = true}}",
       "[Space: D0 c0.5 i0 t0 k1 r0 D1 c0.5 i0 t0 k1 r0]"},
      {"{Space = 'Run', ['L Stick X'] = 1}", "[L Stick X:; Space:]"},
      {"{Nothing = 'Jump'}", "[]"},
      {"{}", "[]"},
      // Number keys are names, read from a copy: every pair is visited.
      {"{[1] = 'Jump', Space = 'Fire', [2] = {'MoveX'}}",
       "[1: D0 c0.5 i0 t0 k1 r0; 2: A0 o0 d0 s1 rel0 k1 r0; Space: D1 c0.5 i0 t0 k1 r0]"},
      {"{[true] = 'Jump', [{}] = 'Jump', Space = 'Jump'}", "[Space: D0 c0.5 i0 t0 k1 r0]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mapping);
    bindingUpdates.clear();
    // Reset for each row, because the flag is expected even when the queued update is empty.
    bindingsChanged = false;
    EXPECT_EQ(run(std::string("updateMapping(id, ") + row.mapping + ")"), "");
    EXPECT_EQ(queued(), row.queued);
    EXPECT_TRUE(bindingsChanged);
  }
}

TEST_F(UpdateMapping, ErrorsQueueNothing) {
  EXPECT_EQ(run("updateMapping(999, {})"), "error: invalid input source");
  // Without a mapping the call does nothing, not even complain about the unknown source.
  EXPECT_EQ(run("updateMapping(999)"), "");
  // An error raised by a script's metamethod while the mapping is being read must reach the caller
  // and leave no partly filled update in the queue.
  EXPECT_EQ(run("updateMapping(id, {Space = setmetatable({}, "
                "{__index = function() error('no reading', 0) end})})"),
            "error: no reading");
  EXPECT_TRUE(bindingUpdates.empty());
  EXPECT_FALSE(bindingsChanged);
}

TEST_F(UpdateMapping, PlayersChangeOnlyWithinRange) {
  struct Row {
    const char* calls;
    int players;
    int spacePlayer;
  };
  // Player numbers run from 0 to one below the count, so with four players 3 is taken and 4 or -1
  // ignored. Shrinking to three keeps player 2, but shrinking to two sends player 3's inputs back
  // to 0.
  const Row rows[] = {
      {"setMaxPlayers(0) setMaxPlayers(17) setMaxPlayers(257) setMaxPlayers(1.5)", 1, 0},
      {"assignInputToPlayer(id, 'Space', 1) assignSourceToPlayer(id, 1)", 1, 0},
      {"setMaxPlayers(4) assignInputToPlayer(id, 'Space', 3)", 4, 3},
      {"setMaxPlayers(4) assignInputToPlayer(id, 'Nope', 3) assignInputToPlayer(999, 'Space', 3)"
       " assignInputToPlayer(id, 'Space', 4) assignInputToPlayer(id, 'Space', -1)",
       4, 0},
      {"setMaxPlayers(4) assignSourceToPlayer(id, 2) setMaxPlayers(3)", 3, 2},
      {"setMaxPlayers(4) assignSourceToPlayer(id, 3) setMaxPlayers(2)", 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.calls);
    // Back to one player owning all inputs, since each row's calls assume that start.
    resizePlayerTable(1);
    moveSourceToPlayer(*findInputSource(source), source, 0);
    EXPECT_EQ(run(row.calls), "");
    EXPECT_EQ(playerCount, row.players);
    // Index 0 is Space, the first name given to the source.
    EXPECT_EQ(findInputSource(source)->inputPlayers[0], row.spacePlayer);
  }
}

// "Space" holds Jump for player 0; giving it to player 1 moves the hold.
TEST_F(UpdateMapping, AssigningAHeldInputMovesTheHold) {
  // Both ways of assigning must move a hold alike, whether they name the input or the whole
  // source.
  for (const char* assign :
       {"assignInputToPlayer(id, 'Space', 1)", "assignSourceToPlayer(id, 1)"}) {
    SCOPED_TRACE(assign);
    resizePlayerTable(1);
    moveSourceToPlayer(*findInputSource(source), source, 0);
    // The binding is only queued here; it comes into force in the same step that takes in the
    // press.
    run("setMaxPlayers(2) updateMapping(id, {Space = 'Jump'})");
    push(source, 0, 1, now());
    step();
    ASSERT_EQ(run("return isHeld('Jump', 0), isHeld('Jump', 1)"), "true, false");
    // The edges show at once, until the next step rolls them.
    run(assign);
    // No step has run since the assignment: player 0 sees a release and player 1 a hold straight
    // away.
    EXPECT_EQ(run("return isHeld('Jump', 0), wasReleased('Jump', 0), isHeld('Jump', 1)"),
              "false, true, true");
    // The real release must now end player 1's hold. Had the hold been copied instead of moved,
    // player 0 would still be held.
    push(source, 0, 0, now());
    step();
    EXPECT_EQ(run("return isHeld('Jump', 0), isHeld('Jump', 1), wasReleased('Jump', 1)"),
              "false, false, true");
    // Unbinds Space so that the second way starts without a binding left by the first.
    run("updateMapping(id, {Space = false})");
    step();
  }
}

}  // namespace
}  // namespace qh
