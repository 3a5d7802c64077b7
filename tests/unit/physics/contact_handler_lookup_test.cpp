// Contact handlers are found as the Lua look-up finds them, although most
// dispatches are decided without one: a ball resting on the ground has one
// PreSolve and one PostSolve dispatch a step, and each case counts the
// handler calls (and the look-ups that ran Lua code) over ten steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/physics_world.h"

namespace qh {
namespace {

constexpr const char* kLookupScene = R"(
calls, looked, getterRuns = {}, {}, 0
function count(self, other) local name = self == ground and 'ground' or 'ball'
  calls[name] = (calls[name] or 0) + 1 end
function tally() local t = {}
  for _, k in ipairs({'ball', 'ground', 'PreSolve', 'PostSolve'}) do
    t[#t + 1] = k .. ' ' .. (calls[k] or looked[k] or 0) end
  return table.concat(t, ', ') .. ', getter ' .. getterRuns end
-- The ball's Lua object: the Body itself, or a table of the script's in
-- front of it (its "V_" and class name found through `meta`).
function makeBall(meta)
  body = makeBody({x = 0, y = 2}) body:AddShapes({SHAPE_CIRCLE, 2})
  ball = meta and setmetatable({}, meta(body)) or body
  local blob = {} attach(blob, ball) activateBlob(blob)
end
ground, groundBlob = active(makeBody({type = BODY_STATIC}))
ground:AddShapes({SHAPE_EDGE, -50, 0, 50, 0})
)";

class ContactHandlerLookup : public test::PhysicsWorld {
 protected:
  void SetUp() override {
    test::PhysicsWorld::SetUp();
    ASSERT_EQ(run(kLookupScene), "");
  }
};

TEST_F(ContactHandlerLookup, HandlersAreFoundAsTheLuaLookUpFindsThem) {
  struct Case {
    const char* name;
    const char* ball;     // makeBall's argument
    const char* before;   // after the ball has settled, before the ten steps and the counts
    const char* counted;  // what tally() gives after them
  };
  const std::vector<Case> cases = {
      {"no handler", "nil", "", "ball 0, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      {"a handler added after the body was made", "nil", "ball.PreSolve = count",
       "ball 10, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      {"the other body's handler", "nil", "ground.PostSolve = count",
       "ball 0, ground 10, PreSolve 0, PostSolve 0, getter 0"},
      {"a value that is no function", "nil", "ball.PreSolve = 5 ground.PostSolve = {}",
       "ball 0, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      {"added from inside a handler, found from the next step", "nil",
       "ball.PostSolve = function(self) self.PostSolve = nil self.PreSolve = count end",
       "ball 9, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      {"inherited through a metatable chain",
       "function(b) return {__index = setmetatable({PreSolve = count}, {__index = b})} end", "",
       "ball 10, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      {"a chain without one", "function(b) return {__index = setmetatable({}, {__index = b})} end",
       "", "ball 0, ground 0, PreSolve 0, PostSolve 0, getter 0"},
      // The look-up runs the function once per dispatch, handler or not.
      {"an __index function finding none",
       "function(b) return {__index = function(t, k) looked[k] = (looked[k] or 0) + 1"
       " return b[k] end} end",
       "", "ball 0, ground 0, PreSolve 10, PostSolve 10, getter 0"},
      {"an __index function giving one",
       "function(b) return {__index = function(t, k) looked[k] = (looked[k] or 0) + 1"
       " if k == 'PreSolve' then return count end return b[k] end} end",
       "", "ball 10, ground 0, PreSolve 10, PostSolve 10, getter 0"},
      // A getter on the class runs for every Body, the ground's too.
      {"a getter added to the class", "nil",
       "ball.G.PreSolve = function() getterRuns = getterRuns + 1 return count end",
       "ball 10, ground 10, PreSolve 0, PostSolve 0, getter 20"},
      {"a getter inherited through the class's getter table", "nil",
       "setmetatable(ball.G, {__index = {PostSolve = function() return count end}})",
       "ball 10, ground 10, PreSolve 0, PostSolve 0, getter 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(std::string("makeBall(") + c.ball + ")"), "");
    step(30);
    ASSERT_EQ(run(std::string(c.before) + " calls, looked, getterRuns = {}, {}, 0"), "");
    test::CapturedOutput output;
    step(10);
    EXPECT_EQ(run("return tally()"), c.counted);
    EXPECT_EQ(output.take(), "");
    // The next case starts from a bare class and a scene without the ball.
    ASSERT_EQ(run("ball.PreSolve, ball.PostSolve, ground.PreSolve, ground.PostSolve = nil"
                  " setmetatable(ball.G, nil) ball.G.PreSolve = nil"
                  " setActiveBlobs({}) activateBlob(groundBlob)"),
              "");
    step();
  }
}

TEST_F(ContactHandlerLookup, HandlersRemovedStopBeingCalled) {
  ASSERT_EQ(run("makeBall() step = 0 ball.PreSolve = count"
                " ground.PostSolve = function(self) step = step + 1"
                "   if step == 3 then ball.PreSolve = nil end end"),
            "");
  step(30);
  EXPECT_EQ(run("return calls.ball"), "3");
  // Removed from a class shell's getter table: the getter is gone too.
  ASSERT_EQ(run("ground.PostSolve = nil calls = {}"
                " ball.G.PreSolve = function() getterRuns = getterRuns + 1 return count end"),
            "");
  step(5);
  ASSERT_EQ(run("ball.G.PreSolve = nil"), "");
  step(5);
  EXPECT_EQ(run("return tally()"), "ball 5, ground 5, PreSolve 0, PostSolve 0, getter 10");
}

// A handler's Lua code may give every body a handler in the middle of a
// step: the contacts after it in that step find it. Three balls rest on the
// ground, one of them adding a getter to the class in its PostSolve; in turn
// each ball is that one, so that the sum over the three turns counts the
// balls after it whatever order the library dispatches in: 2 + 1 + 0 pairs
// after it, both objects of each looked up.
TEST_F(ContactHandlerLookup, HandlersAddedWithinAStepAreFoundLaterInIt) {
  ASSERT_EQ(run("function install()"
                "  body.G.PostSolve = function() getterRuns = getterRuns + 1 end end"),
            "");
  int runs = 0;
  for (int adder = 1; adder <= 3; ++adder) {
    SCOPED_TRACE(adder);
    ASSERT_EQ(run("balls = {} for i = 1, 3 do"
                  "  balls[i] = active(makeBody({x = i * 10, y = 2}))"
                  "  balls[i]:AddShapes({SHAPE_CIRCLE, 2}) end body = balls[1]"),
              "");
    step(30);
    ASSERT_EQ(run("getterRuns = 0 balls[" + std::to_string(adder) +
                  "].PostSolve = function(self) self.PostSolve = nil install() end"),
              "");
    step();
    runs += std::stoi(run("return getterRuns"));
    ASSERT_EQ(run("body.G.PostSolve = nil setActiveBlobs({}) activateBlob(groundBlob)"), "");
    step();
  }
  EXPECT_EQ(runs, 6);
}

// The same for a handler given to a body that the step has already looked
// up: the ground, under the three balls, gets its own PostSolve from one
// ball's; the contacts after that one in the step call it (2 + 1 + 0).
TEST_F(ContactHandlerLookup, HandlersGivenToABodyLookedUpEarlierInTheStepAreFound) {
  int calls = 0;
  for (int adder = 1; adder <= 3; ++adder) {
    SCOPED_TRACE(adder);
    ASSERT_EQ(run("balls = {} for i = 1, 3 do"
                  "  balls[i] = active(makeBody({x = i * 10, y = 2}))"
                  "  balls[i]:AddShapes({SHAPE_CIRCLE, 2}) end"),
              "");
    step(30);
    ASSERT_EQ(run("calls = {} balls[" + std::to_string(adder) +
                  "].PostSolve = function(self) self.PostSolve = nil ground.PostSolve = count end"),
              "");
    step();
    calls += std::stoi(run("return calls.ground or 0"));
    ASSERT_EQ(run("ground.PostSolve = nil setActiveBlobs({}) activateBlob(groundBlob)"), "");
    step();
  }
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace qh
