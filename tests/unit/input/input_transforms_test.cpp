// Input transforms through a real Lua state: what they receive, how their
// results land, batching, and transforms that change the input tables while
// they run.
#include "input/input_transforms.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <string>

#include "input/binding_updates.h"
#include "input/input_model.h"
#include "input/input_queries_lua.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "input/input_transforms_lua.h"
#include "tests/support/input_test_support.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

constexpr std::uint16_t kLeft = 0, kRight = 1, kA = 2, kB = 3, kC = 4;
constexpr std::uint16_t kAxis = 0;

int resizePlayers(lua_State* L) {
  resizePlayerTable(static_cast<std::uint32_t>(lua_tointeger(L, 1)));
  return 0;
}

class InputTransforms : public test::InputModelTest {
 protected:
  void SetUp() override {
    InputModelTest::SetUp();
    test::forgetLogRepeats();
    script = std::make_unique<test::ScriptState>();
    L = script->L;
    lua_register(L, "setInputTransform", luaSetInputTransform);
    lua_register(L, "resizePlayers", resizePlayers);
    lua_register(L, "isHeld", luaIsHeld);
    declareInputPorts({"Left", "Right", "A", "B", "C"}, {"Axis"});
    source = addSource(8);
    for (std::uint32_t i = 0; i < 5; ++i)
      bind(source, i, {digitalTo(static_cast<std::uint16_t>(i))});
    bind(source, 5, {}, {analogTo(kAxis)});
    runInputStep(300, 300'999);
  }
  void TearDown() override {
    script.reset();
    InputModelTest::TearDown();
  }

  std::string run(const char* code) { return test::evaluate(L, code); }
  void stepAt(std::uint64_t frame) { runInputStep(frame, frame * 1000 + 999); }

  std::unique_ptr<test::ScriptState> script;
  lua_State* L = nullptr;
  std::int32_t source = 0;
};

TEST_F(InputTransforms, DigitalPortsArriveAsNumbersAndResultsReadByTruth) {
  run("seen = {} "
      "setInputTransform('Left', 'Right', function(l, r) "
      "  seen[#seen + 1] = math.type(l) .. ' ' .. l .. ' ' .. r "
      "  return result[1], result[2] end)");
  struct Row {
    const char* result;
    const char* left;  // flags of Left afterwards
    const char* right;
  };
  const Row rows[] = {
      {"result = {true, false}", "1 1 0", "0 0 0"},
      {"result = {0, 0}", "1 0 0", "1 1 0"},  // 0 is true
      {"result = {false, nil}", "0 0 1", "0 0 1"},
      {"result = {{1, false}, 1}", "0 0 0", "1 1 0"},  // raw on, shown off
  };
  std::uint64_t frame = 301;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    run(row.result);
    players[0].digitalSends.push_back({kRight, 1, 1});  // flips Right's raw state
    stepAt(frame++);
    EXPECT_EQ(flags(0, kLeft), row.left);
    EXPECT_EQ(flags(0, kRight), row.right);
  }
  EXPECT_EQ(digitalPortOf(0, kLeft)->raw, 1);
  EXPECT_EQ(run("return seen[1], seen[2]"), "integer 0 1, integer 1 1");
}

TEST_F(InputTransforms, AnalogResultsAreNotClampedUntilABindingChangesThePort) {
  run("setInputTransform('Axis', function(v) return v * 3 end)");
  push(source, 5, 1, 301'000);
  stepAt(301);
  EXPECT_EQ(analogPortOf(0, kAxis)->value, 3.0);
  EXPECT_EQ(run("setInputTransform('Axis', nil)"), "");
  push(source, 5, 0.5, 302'000);
  stepAt(302);
  EXPECT_EQ(analogPortOf(0, kAxis)->value, 0.5);
  run("setInputTransform('Axis', function(v) return 'x' end)");  // not a number: 0
  push(source, 5, 0.25, 303'000);
  stepAt(303);
  EXPECT_EQ(analogPortOf(0, kAxis)->value, 0.0);
}

TEST_F(InputTransforms, RegisteringRemovesWholeTransforms) {
  run("setInputTransform('A', 'B', function(a, b) return a, b end)");
  const std::uint16_t first = digitalPortTransforms[kA];
  ASSERT_NE(first, 0);
  EXPECT_EQ(digitalPortTransforms[kB], first);
  run("setInputTransform('B', 'C', function(b, c) return b, c end)");
  EXPECT_EQ(digitalPortTransforms[kA], 0);
  EXPECT_EQ(inputTransforms.count(first), 0u);
  EXPECT_NE(digitalPortTransforms[kC], 0);
  run("setInputTransform('C', 'Nope', 7)");  // no function: removes only
  EXPECT_EQ(digitalPortTransforms[kB], 0);
  EXPECT_TRUE(inputTransforms.empty());
  // Nothing happens for these.
  run("setInputTransform() setInputTransform(function() end) setInputTransform('Nope', print)");
  EXPECT_TRUE(inputTransforms.empty());
}

TEST_F(InputTransforms, ARaisingTransformWarnsAndLeavesThePorts) {
  run("setInputTransform('Left', function() error('broken transform') end)");
  ASSERT_EQ(inputTransforms.size(), 1u);
  test::CapturedOutput output;
  push(source, kLeft, 1, 301'000);
  stepAt(301);
  EXPECT_NE(output.text().find("broken transform"), std::string::npos);
  EXPECT_EQ(flags(0, kLeft), "0 0 0");
  EXPECT_EQ(digitalPortOf(0, kLeft)->raw, 1);
}

TEST_F(InputTransforms, APortNamedTwiceTakesTheLaterResult) {
  run("setInputTransform('Left', 'Left', function(a, b) return false, true end)");
  push(source, kLeft, 1, 301'000);
  stepAt(301);
  EXPECT_EQ(flags(0, kLeft), "1 1 0");
}

TEST_F(InputTransforms, OneRunPerBatchAndOneBeforeASecondChangeOfTheSameBinding) {
  run("runs = {} setInputTransform('Left', 'Right', 'C', function(l, r, c) "
      "runs[#runs + 1] = l .. r .. c return l == 1, r == 1, c == 1 end)");
  // Times 10, 5, 7 are one batch: three ports change, one run.
  push(source, kLeft, 1, 301'010);
  push(source, kRight, 1, 301'005);
  push(source, kC, 1, 301'007);
  stepAt(301);
  EXPECT_EQ(run("return #runs, runs[1]"), "1, 111");
  EXPECT_EQ(digitalPortOf(0, kRight)->lastTime, 301'005u);
  // Release and press with one time: a run at once, before the press, and
  // one at the end of the batch.
  run("runs = {}");
  push(source, kRight, 0, 302'000);
  push(source, kRight, 1, 302'000);
  stepAt(302);
  EXPECT_EQ(run("return #runs, runs[1], runs[2]"), "2, 101, 111");
  EXPECT_EQ(flags(0, kRight), "1 1 1");
}

// A transform that takes itself away during its own call: the run had
// begun, so its results are the ports' states for that step; the next change
// of the port goes through its bindings alone, or through the transform put
// in its place.
TEST_F(InputTransforms, ATransformRemovedDuringItsOwnCallStillStoresItsResults) {
  struct Row {
    const char* transform;  // set for A (and C), removes itself, returns true
    const char* next;       // isHeld('A') once A's binding turns it off again
  };
  const Row rows[] = {
      {"'A', function(a) setInputTransform('A', nil) return true end", "false"},
      {"'A', 'C', function(a, c) setInputTransform('C', nil) return true, c end", "false"},
      {"'A', function(a) setInputTransform('A', function() return true end) return true end",
       "true"},
      {"'A', function(a) setInputTransform('B', 'A', function(b, a) return b == 1, a == 1 end) "
       "return true end",
       "false"},
  };
  std::uint64_t frame = 301;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transform);
    run((std::string("setInputTransform(") + row.transform + ")").c_str());
    push(source, kA, 1, frame * 1000);
    stepAt(frame++);
    EXPECT_EQ(run("return isHeld('A')"), "true");
    EXPECT_EQ(flags(0, kA), "1 1 0");
    push(source, kA, 0, frame * 1000);
    stepAt(frame++);
    EXPECT_EQ(run("return isHeld('A')"), row.next);
    // A off and without a transform for the next row.
    run("setInputTransform('A', 'B', nil)");
    push(source, kA, 1, frame * 1000);
    stepAt(frame++);
    push(source, kA, 0, frame * 1000);
    stepAt(frame++);
    ASSERT_EQ(flags(0, kA).substr(0, 1), "0");
  }
}

// A transform that registers its own port again, one that resizes the
// players while runs for other players wait, and one that resizes while a
// move re-evaluates another transformed port: nothing is read from freed
// records (the sanitizer build checks), and queued runs still happen.
TEST_F(InputTransforms, TransformsThatChangeTheTablesTheyRunFrom) {
  std::uint64_t frame = 301;
  auto pushNow = [&](std::uint32_t input, double value, std::uint64_t offset = 0) {
    push(source, static_cast<std::int32_t>(input), value, frame * 1000 + offset);
  };
  auto step = [&] { stepAt(frame++); };
  auto assign = [&](std::uint32_t input, int player) {
    moveInputToPlayer(*findInputSource(source), source, input, static_cast<std::uint8_t>(player));
  };

  run("setInputTransform('Left', function(l) "
      "  setInputTransform('Left', function(x) return x ~= 0 end) return l end)");
  pushNow(kLeft, 1);
  step();
  EXPECT_EQ(digitalPortOf(0, kLeft)->raw, 1);
  EXPECT_EQ(flags(0, kLeft), "1 1 0");  // the replaced transform's run still lands
  pushNow(kLeft, 0);
  step();
  EXPECT_EQ(digitalPortOf(0, kLeft)->raw, 0);
  EXPECT_EQ(flags(0, kLeft), "0 0 1");  // the new transform runs from here on

  struct Resize {
    const char* name;
    int from, to;
  };
  for (const Resize& r : {Resize{"shrink", 4, 1}, Resize{"grow", 1, 16}}) {
    SCOPED_TRACE(r.name);
    const auto from = static_cast<std::uint32_t>(r.from);
    resizePlayerTable(from);
    assign(kA, r.from - 1);
    lua_pushinteger(L, r.to);
    lua_setglobal(L, "target");
    // During a flush, with runs for players 1-3 queued behind player 0's.
    run("setInputTransform('Right', 'A', function(x, a) resizePlayers(target) return x == 1, a == "
        "1 end)");
    for (std::uint8_t p = 1; p < 4 && p < r.from; ++p)
      queueTransformRun(digitalPortTransforms[kRight], p);
    pushNow(kRight, 1);
    step();
    EXPECT_EQ(playerCount, r.to);
    // During the digital rule's immediate run (release and press at one time).
    resizePlayerTable(from);
    pushNow(kRight, 0);
    pushNow(kRight, 1);
    step();
    EXPECT_EQ(playerCount, r.to);
    // During a repeat's release.
    resizePlayerTable(from);
    DigitalBinding repeating = digitalTo(kRight);
    repeating.repeatFrame = 2;
    bind(source, kRight, {repeating});
    pushNow(kRight, 0, 0);
    pushNow(kRight, 1, 1);
    step();
    resizePlayerTable(from);
    ++frame;
    step();  // the repeat frame
    EXPECT_EQ(playerCount, r.to);
    EXPECT_EQ(flags(0, kRight), "1 1 1");
    run("setInputTransform('Right', 'A', nil)");
    bind(source, kRight, {digitalTo(kRight)});
    pushNow(kRight, 0);
    step();
  }

  // A flush runs B's transform, which shrinks 4 -> 1; the move re-evaluates
  // port C (transformed, held by player 3), whose run waits for the next
  // flush point and then happens for player 0.
  resizePlayerTable(4);
  assign(kA, 0);
  assign(kC, 3);
  pushNow(kC, 1);
  step();
  ASSERT_EQ(flags(3, kC), "1 1 0");
  run("cRuns = 0 setInputTransform('C', function(c) cRuns = cRuns + 1 return c end)");
  run("setInputTransform('B', function(b) resizePlayers(1) return b end)");
  pushNow(kB, 1);
  step();
  EXPECT_EQ(playerCount, 1);
  EXPECT_EQ(run("return cRuns"), "1");
  EXPECT_EQ(flags(0, kC), "1 1 0");
}

TEST_F(InputTransforms, SeventyThousandRegistrationsKeepWorking) {
  const int registryBefore = static_cast<int>(lua_rawlen(L, LUA_REGISTRYINDEX));
  run("for i = 1, 70000 do setInputTransform('Left', function(l) return l end) end "
      "for i = 1, 70000 do setInputTransform('Nope', function() end) end "
      "setInputTransform('Left', function(l) return not l end)");
  EXPECT_EQ(inputTransforms.size(), 1u);
  EXPECT_NE(digitalPortTransforms[kLeft], 0);
  EXPECT_LT(static_cast<int>(lua_rawlen(L, LUA_REGISTRYINDEX)), registryBefore + 16);
  push(source, kLeft, 1, 301'000);  // raw 1: the transform shows it off ...
  stepAt(301);
  EXPECT_EQ(flags(0, kLeft), "0 0 0");
  run("for i = 1, 70000 do setInputTransform('Left', function(l) return l == 1 end) end");
  players[0].digitalSends.push_back({kLeft, 1, 1});  // ... and the last one runs
  stepAt(302);
  EXPECT_EQ(flags(0, kLeft), "1 1 0");
}

}  // namespace
}  // namespace qh
