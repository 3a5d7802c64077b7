/*
 * Drives the physics bindings from Lua: each test runs short scripts, lets frames pass between
 * them and compares the values the scripts return, joined as text, with an expected string. The
 * scripts share one Lua state, so globals such as b and s carry objects from one step to the next.
 * Many changes requested by a script show their effect only after a frame, so a test often reads a
 * value both before and after one. Where refusals are printed rather than raised, captured output
 * is checked as well.
 */
#include <gtest/gtest.h>
#include "physics/chipmunk_internals.h"

#include <map>
#include <string>
#include <vector>

#include "core/frame_hooks.h"
#include "physics/space_guard.h"
#include "tests/support/physics_world.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

// Exposes the length of movedBodies to scripts as movedCount(). The tests use it to see that
// repeated writes list a body once and that a step empties the list.
int luaMovedCount(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(movedBodies.size()));
  return 1;
}

// The body's registry references: selfRef, blobRef.
int luaBodyRefs(lua_State* L) {
  // Lua receives both reference numbers as separate results, so a script can store them and
  // compare later. While a registry reference is held, taking another for the same value yields a
  // different integer, so unchanged numbers show that no second reference replaced the first.
  PhysicsBody* record = checkBodyInstance(L, 1);
  lua_pushinteger(L, record->selfRef);
  lua_pushinteger(L, record->blobRef);
  return 2;
}

// Adds the Lua helpers and the two script runners that the tests below share. L, run and step come
// from the base fixture.
class Physics : public test::PhysicsWorld {
 protected:
  // The base SetUp runs before the two registrations, which need L ready for use.
  void SetUp() override {
    test::PhysicsWorld::SetUp();
    lua_register(L, "movedCount", luaMovedCount);
    lua_register(L, "bodyRefs", luaBodyRefs);
  }

  // Runs Lua steps; "F" is one frame (step, then the update hook). Returns
  // what the last step returned.
  std::string play(const std::vector<std::string>& steps) {
    // A frame leaves this untouched, so a list ending in "F" still returns the result of the
    // script before it. An empty list, or one made of frames alone, gives an empty string.
    std::string last;
    for (const std::string& code : steps) {
      if (code == "F") {
        step();
        continue;
      }
      last = run(code);
    }
    return last;
  }

  // The arguments are pasted unchanged into the AddShapes call on a new, never activated body.
  // Each resulting shape becomes one text, joined by "; " in creation order; a description that
  // makes no shape gives an empty string.
  std::string shapesOf(const std::string& arguments) {
    return run("local r = makeBody():AddShapes(" + arguments +
               ") local t = {} for i, s in ipairs(r) do t[i] = shapeText(s) end"
               " return table.concat(t, '; ')");
  }
};

TEST_F(Physics, RegistrationAndSpaceSettings) {
  EXPECT_EQ(registration, "Physics module powered by Chipmunk 7.0.3\n");
  int stepHooks = 0;
  // Counting matches, rather than stopping at the first, makes a duplicate registration fail too:
  // stepPhysics must be hooked exactly once at priority -1.
  for (const FrameHook& hook : frameHooks().updateHooks())
    if (hook.function == stepPhysics && hook.priority == -1) ++stepHooks;
  EXPECT_EQ(stepHooks, 1);
  // The filter constants must be Lua floats, not integers. FILTER_ALL is 2^32 - 1, which sets all
  // 32 category bits.
  EXPECT_EQ(run("return math.type(FILTER_NONE), FILTER_NONE, FILTER_ALL"),
            "float, 0.0, 4294967295.0");
  EXPECT_EQ(run("local g = getGravity() return g[1], g[2]"), "0.0, -0.16666666666666666");
  EXPECT_EQ(run("setGravity(1) local g = getGravity() return g[1], g[2]"), "1.0, 0.0");
  test::CapturedOutput output;
  // A bad component refuses the whole call. The 2 beside the NaN and the 3 beside the infinity are
  // both dropped, so gravity stays at 1, 0 from the call before.
  EXPECT_EQ(run("setGravity(0/0, 2) setGravity(3, math.huge) local g = getGravity()"
                " return g[1], g[2]"),
            "1.0, 0.0");
  EXPECT_EQ(output.take(),
            "WARNING: refused nan for 'gravity'\nWARNING: refused inf for 'gravity'\n");
  // The literal is single-precision 0.8 widened to double. A bias set from the double 0.8 would
  // fail this exact comparison.
  EXPECT_EQ(cpSpaceGetCollisionBias(physicsSpace), 0.800000011920929);
}

TEST_F(Physics, SpeedScalesTheStepAndZeroFreezes) {
  ASSERT_EQ(run("setGravity(0, 0) b = active(makeBody({vx = 2})) b:AddShapes({SHAPE_CIRCLE, 1})"),
            "");
  // This lets the activation take effect without moving the body: after it, a single stepPhysics
  // at speed 1 takes x from 0 to exactly 2.
  frame(false);
  stepPhysics();
  EXPECT_EQ(run("return b.x"), "2.0");
  // Speed scales the time step, so velocity 2 at speed 0.5 adds 1 and x goes from 2 to 3.
  ASSERT_EQ(run("setPhysicsSpeed(0.5)"), "");
  stepPhysics();
  EXPECT_EQ(run("return b.x"), "3.0");
  // Zero speed stops motion but not bookkeeping. Positions written by the script are kept,
  // velocity adds nothing to x, and the step still empties the moved list.
  ASSERT_EQ(run("setPhysicsSpeed(0) b.y = 7 b.x = 10"), "");
  stepPhysics();
  EXPECT_EQ(run("return b.x, b.y, movedCount()"), "10.0, 7.0, 0");
  // A missing, NaN, negative, infinite or non-numeric speed all store 0, which freezes the
  // simulation, instead of keeping the previous speed.
  const std::vector<std::pair<std::string, double>> speeds = {
      {"setPhysicsSpeed(2) setPhysicsSpeed()", 0.0},
      {"setPhysicsSpeed(0/0)", 0.0},
      {"setPhysicsSpeed(-1)", 0.0},
      {"setPhysicsSpeed(math.huge)", 0.0},
      {"setPhysicsSpeed('x')", 0.0},
      {"setPhysicsSpeed(0.25)", 0.25}};
  for (const auto& [code, speed] : speeds) {
    // Starting each row from 1.0 exposes a call that leaves the speed alone, since no row expects
    // 1.0.
    physicsSpeed = 1.0;
    ASSERT_EQ(run(code), "") << code;
    EXPECT_EQ(physicsSpeed, speed) << code;
  }
}

// One scenario: steps go to play, and result is compared with what the last script returned. The
// title only labels a failure.
struct Case {
  const char* title;
  std::vector<std::string> steps;
  std::string result;
};

TEST_F(Physics, Bodies) {
  // Expected numbers follow from the shapes: a radius 8 circle has area 64 * pi = 201.06, and
  // density 1 gives the same mass, hence 201 after floor. In the force case, a force equal to the
  // mass accelerates by 1, so one frame yields vx = 1; with the body at (1, 2), local (1, 1) maps
  // to world (2, 3) and back.
  const std::vector<Case> cases = {
      {"a new body",
       {"b = makeBody() return b.isActive, b.blob, b.area, b.mass, b.type, b.x, b.y, b.isAwake"},
       "false, nil, 0.0, 0.0, 0.0, 0.0, 0.0, true"},
      {"a shell sets properties",
       {"b = makeBody({type = BODY_STATIC, x = 10, note = 'n'}) return b.type, b.x, b.note"},
       "2.0, 10.0, n"},
      {"moved three times, listed once",
       {"b = makeBody() b.x = 1 b.x = 2 b.angle = 1 return movedCount()"},
       "1"},
      {"a freed body leaves the moved list",
       {"makeBody().x = 1 collectgarbage() collectgarbage() return movedCount()"},
       "0"},
      {"activating twice takes no second reference",
       {"b, blob = active(makeBody())", "F", "r1, r2 = bodyRefs(b) attach(blob, b)", "F",
        "local s, o = bodyRefs(b) return s == r1, o == r2, b.isActive"},
       "true, true, true"},
      {"area while active only",
       {"b = makeBody() b:AddShapes({SHAPE_CIRCLE, 8})", "F", "a0 = b.area active(b)", "F",
        "return a0, string.format('%.2f', b.area)"},
       "0.0, 201.06"},
      {"spinResist survives another shape; 0 follows the shapes again",
       {"b = active(makeBody()) b:AddShapes({SHAPE_CIRCLE, 8})", "F",
        "b.spinResist = 5 b:AddShapes({SHAPE_CIRCLE, 4, 20, 0})", "F",
        "local m = b.spinResist b.spinResist = 0 return m, b.spinResist > 5"},
       "5.0, true"},
      {"mass 0 follows the shapes again",
       {"b = active(makeBody()) b:AddShapes({SHAPE_CIRCLE, 8})", "F",
        "b.mass = 5 local m = b.mass b.mass = 0 return m, math.floor(b.mass)"},
       "5.0, 201"},
      {"kinematic keeps the velocities, static drops them",
       {"b = active(makeBody()) b:AddShapes({SHAPE_CIRCLE})", "F",
        "b.vx = 1 b.vy = 2 b.spin = 3 b.type = BODY_KINEMATIC r = {b.vx, b.vy, b.spin, b.type}"
        " b.type = BODY_STATIC"
        " return r[1], r[2], r[3], r[4], b.vx, b.vy, b.spin, b.type"},
       "1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0, 2.0"},
      {"mass set while static applies once dynamic",
       {"b = active(makeBody({type = BODY_STATIC})) b:AddShapes({SHAPE_CIRCLE}) b.mass = 5"
        " b.spinResist = 7",
        "F", "local m = b.mass b.type = BODY_DYNAMIC return m, b.mass, b.spinResist"},
       "inf, 5.0, 7.0"},
      {"blob while attached to an active blob only",
       {"b = makeBody() blob = {} attach(blob, b)", "F", "r1 = b.blob activateBlob(blob)", "F",
        "r2 = b.blob == blob deactivateBlob(blob)", "F", "return r1, r2, b.blob, b.isActive"},
       "nil, true, nil, false"},
      {"isAwake false is ignored",
       {"b = active(makeBody()) b:AddShapes({SHAPE_CIRCLE})", "F",
        "b.isAwake = false c = makeBody() c.isAwake = false c.isAwake = true"
        " return b.isAwake, c.isAwake"},
       "true, true"},
      {"a collected body ends its shapes' objects",
       {"b = makeBody() s = b:AddShapes({SHAPE_CIRCLE})[1] b = nil", "F",
        "collectgarbage() collectgarbage() return hasMetatable(s), rawget(s, 'V_'), s.friction"},
       "false, nil, nil"},
      {"forces and conversions",
       {"setGravity(0, 0) b = active(makeBody({x = 1, y = 2})) b:AddShapes({SHAPE_CIRCLE, 1})", "F",
        "local m = b.mass b:ApplyForceToCenter({m, 0}) w = b:ToWorld({1, 1})"
        " l = b:ToLocal({x = 2, y = 3})",
        "F", "return w[1], w[2], l[1], l[2], b.vx, b.spin"},
       "2.0, 3.0, 1.0, 1.0, 1.0, 0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(play(c.steps), c.result) << c.title;
    // Clears the way for the next case: no blob stays active, and gravity returns to the starting
    // value that the last case changes. The step after it also empties the moved list. Without
    // that, the body left listed by "listed once" would be counted by the following case, which
    // expects 0.
    ASSERT_EQ(run("setActiveBlobs({}) setGravity(0, -1/6)"), "");
    step();
  }
}

TEST_F(Physics, BodyErrors) {
  // A body argument is looked up through the table's V_ entry, so a table without one is reported
  // as 'nil' rather than as a table. The G table of a body fails in the same way.
  EXPECT_EQ(run("return addShapes({}, {SHAPE_CIRCLE})"),
            "error: received 'nil' but expected 'Body' for argument 1");
  EXPECT_EQ(run("return applyForce(makeBody().G, {0, 0})"),
            "error: received 'nil' but expected 'Body' for argument 1");
  // A shell is the plain table that becomes the object. One that already has a metatable is
  // refused, for bodies and for shapes alike.
  EXPECT_EQ(run("return makeBody(setmetatable({}, {}))"), "error: invalid class shell");
  EXPECT_EQ(run("return makeBody():AddShapes({SHAPE_CIRCLE}, setmetatable({}, {}))"),
            "error: invalid class shell");
}

TEST_F(Physics, ShapeDescriptions) {
  // A named radius beats the positional one, and a circle radius of -1 means the default 8 while
  // -2 is refused. Segment texts end with the two neighbour points relative to the segment's own
  // ends. In the closed chain, the segment from (0, 0) to (10, 0) is preceded by (10, 10), giving
  // (10 10), and followed by (10, 10), giving (0 10); an open end shows (0 0). The concave L
  // outline is split into two convex quads.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"{SHAPE_CIRCLE}", "circle 8 0 0"},
      {"{SHAPE_CIRCLE, 5, 1, 2}", "circle 5 1 2"},
      {"{SHAPE_CIRCLE, 5, 1, 2, radius = 3}", "circle 3 1 2"},
      {"{SHAPE_CIRCLE, radius = 3}", "circle 3 0 0"},
      {"{SHAPE_CIRCLE, -1, 1}", "circle 8 1 0"},
      {"{SHAPE_CIRCLE, 5, 'a', 2}", "circle 5 0 2"},
      {"{256, 3}", "circle 3 0 0"},
      {"{SHAPE_CIRCLE, -2}", ""},
      {"{SHAPE_CIRCLE, 0/0}", ""},
      {"{SHAPE_CIRCLE, 4, math.huge}", ""},
      {"{SHAPE_CIRCLE, radius = -3}", ""},
      {"{SHAPE_EDGE, 0, 0, 10}", ""},
      {"{SHAPE_EDGE, 0, 0, 10, 0}", "segment 0 0 10 0 0.5 (0 0) (0 0)"},
      {"{SHAPE_EDGE, 0, 0, 10, radius = 2}", "segment 0 0 10 2 2 (0 0) (0 0)"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10, 0, 0}",
       "segment 0 0 10 0 0.5 (10 10) (0 10); segment 10 0 10 10 0.5 (-10 0) (-10 -10); "
       "segment 10 10 0 0 0.5 (0 -10) (10 0)"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10}",
       "segment 0 0 10 0 0.5 (0 0) (0 10); segment 10 0 10 10 0.5 (-10 0) (0 0)"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0}", "segment 0 0 10 0 0.5 (0 0) (0 0)"},
      {"{SHAPE_CHAIN, 0, 0, 10}", ""},
      {"{SHAPE_POLYGON, 0, 0, 10, 0, 10}", ""},
      {"{SHAPE_POLYGON, 0, 0, 10, 0, 10, 10, radius = 1}", "poly 3 1 0 0 10 0 10 10"},
      {"{SHAPE_POLYGON, 0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20}",
       "poly 4 0 0 0 20 0 20 10 10 10; poly 4 0 0 20 0 0 10 10 10 20"},
      {"{SHAPE_BOX, 0, 0, 10, 10}", "poly 4 0 10 0 10 10 0 10 0 0"},
      {"{SHAPE_BOX, 10, 10, 0, 0}", "poly 4 0 0 10 0 0 10 0 10 10"},
      {"{SHAPE_BOX, 0, 0, 10}", ""},
      {"{{SHAPE_CIRCLE, 4}, {SHAPE_EDGE, 0, 0, 1, 0}}",
       "circle 4 0 0; segment 0 0 1 0 0.5 (0 0) (0 0)"},
      {"{7, 1, 2}", ""},
      {"{}", ""},
      {"{'x', 1}", ""},
      {"5", ""},
  };
  // Numbers the library cannot take are refused with a warning naming the
  // kind; every other description that makes nothing is passed over quietly.
  const std::map<std::string, std::string> refused = {
      {"{SHAPE_CIRCLE, -2}", "SHAPE_CIRCLE"},
      {"{SHAPE_CIRCLE, 0/0}", "SHAPE_CIRCLE"},
      {"{SHAPE_CIRCLE, 4, math.huge}", "SHAPE_CIRCLE"},
      {"{SHAPE_CIRCLE, radius = -3}", "SHAPE_CIRCLE"},
      {"{SHAPE_EDGE, 0, 0/0, 1, 0}", "SHAPE_EDGE"},
      {"{SHAPE_CHAIN, 0, 0, 1, 0, radius = -1 / 0}", "SHAPE_CHAIN"},
      {"{SHAPE_POLYGON, 0, 0, 1, 0, 1, math.huge}", "SHAPE_POLYGON"},
      {"{SHAPE_BOX, 0, 0, 1, 1, radius = -0.5}", "SHAPE_BOX"},
  };
  // These rows complete the table so that every key of refused is exercised. The keys must match
  // the description text exactly, because the loop looks them up by that string.
  cases.insert(cases.end(), {{"{SHAPE_EDGE, 0, 0/0, 1, 0}", ""},
                             {"{SHAPE_CHAIN, 0, 0, 1, 0, radius = -1 / 0}", ""},
                             {"{SHAPE_POLYGON, 0, 0, 1, 0, 1, math.huge}", ""},
                             {"{SHAPE_BOX, 0, 0, 1, 1, radius = -0.5}", ""}});
  for (const auto& [description, shapes] : cases) {
    // Several rows produce the identical SHAPE_CIRCLE warning, so remembered repeats are cleared
    // before each one; every row must show its own warning.
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(shapesOf(description), shapes) << description;
    const auto kind = refused.find(description);
    EXPECT_EQ(output.take(), kind == refused.end()
                                 ? ""
                                 : "WARNING: " + kind->second +
                                       " description refused for a number that is not finite or "
                                       "a negative radius\n")
        << description;
  }

  // The optional second table sets properties on the new shapes. The plain circle beside it shows
  // the defaults: friction 0.2, density 1 and not a sensor.
  EXPECT_EQ(
      run("local s = makeBody():AddShapes({SHAPE_CIRCLE}, {friction = 0.5, isSensor = true})[1]"
          " local d = makeBody():AddShapes({SHAPE_CIRCLE})[1]"
          " return s.friction, s.density, s.isSensor, d.friction == 0.2, d.density, d.isSensor"),
      "0.5, 1.0, true, true, 1.0, false");
  // A shape reports its body only once that body is active, so r, read before the activation and
  // its frame, is nil.
  EXPECT_EQ(play({"b = makeBody() s = b:AddShapes({SHAPE_CIRCLE})[1] r = s.body active(b)", "F",
                  "return r, s.body == b"}),
            "nil, true");
}

TEST_F(Physics, DestroyingShapes) {
  // Destruction waits for the frame: r, read straight after destroyShape, still finds the
  // metatable. Once the frame has passed, s has lost its metatable and V_, the area has shrunk,
  // and its sibling t stays attached to b.
  ASSERT_EQ(play({"b = active(makeBody()) s, t = table.unpack(b:AddShapes({{SHAPE_CIRCLE, 8},"
                  " {SHAPE_CIRCLE, 2}}))",
                  "F", "a = b.area destroyShape(s) r = hasMetatable(s)", "F"}),
            "");
  EXPECT_EQ(run("return r, hasMetatable(s), rawget(s, 'V_'), b.area < a, t.body == b"),
            "true, false, nil, true, true");
  test::CapturedOutput output;
  // Destroying an ended shape raises no error in the script. V_ is gone, so the argument reads as
  // 'nil' and only a warning is printed.
  ASSERT_EQ(run("destroyShape(s)"), "");
  frame(false);
  EXPECT_EQ(output.take(), "WARNING: received 'nil' but expected 'Shape' for argument 1\n");
}

TEST_F(Physics, KeptValuesOfEndedObjectsReadAsFreed) {
  // Keeps the raw V_ values and the getter and setter tables beyond the life of their objects.
  // Here u belongs to a destroyed shape, cu to a collected body and tu to that body's shape.
  // Holding cu does not keep the body alive: dropping the table c is enough to end it.
  ASSERT_EQ(play({"b = makeBody() s = b:AddShapes({SHAPE_CIRCLE})[1] G, S = s.G, s.S"
                  " u = rawget(s, 'V_') destroyShape(s)"
                  " c = makeBody() t = c:AddShapes({SHAPE_CIRCLE})[1] tu = rawget(t, 'V_')"
                  " BG, BS = c.G, c.S cu = rawget(c, 'V_') c = nil",
                  "F", "collectgarbage() collectgarbage()"}),
            "");
  const std::string freedShape = "received 'freed' but expected 'Shape' for argument 1";
  const std::string freedBody = "received 'freed' but expected 'Body' for argument 1";
  // Calling the accessors directly bypasses the object tables, so the value itself must report
  // 'freed'. An object that has lost its V_ would say 'nil' instead.
  EXPECT_EQ(run("return select(2, pcall(G.friction, u)), select(2, pcall(S.friction, u, 1)),"
                " select(2, pcall(G.body, tu))"),
            freedShape + ", " + freedShape + ", " + freedShape);
  // The same check applies when the stale value is wrapped in a fresh table, as with {V_ = cu}.
  EXPECT_EQ(run("return select(2, pcall(BG.x, cu)), select(2, pcall(BS.mass, cu, 1)),"
                " select(2, pcall(addShapes, {V_ = cu}, {SHAPE_CIRCLE}))"),
            freedBody + ", " + freedBody + ", " + freedBody);
}

TEST_F(Physics, Filters) {
  // Category names take bits in order of first use, ignoring case: player 1, enemy 2, wall 4, so
  // 'enemy|wall' is 6. The word none gives 0 and stops later names from registering: after 'player
  // none wall', other takes 2 and wall takes 4. A pair collides only if each side's type is in the
  // other's mask, and an equal nonzero collideName prevents it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"local f = makeFilter('player', 'enemy|wall')"
       " return f.collideType, f.collideWith, f.collideName",
       "1.0, 6.0, 0"},
      {"return makeFilter('Player', 0).collideType, makeFilter(' PLAYER\\t|', 0).collideType,"
       " makeFilter('\\nplayer;,', 0).collideType",
       "1.0, 1.0, 1.0"},
      {"return makeFilter('all', 'all'), makeFilter('none', 0), makeFilter('x|all|y', -1)",
       "4294967295.0, 0.0, 4294967295.0"},
      {"local f = makeFilter('player none wall', 0) makeFilter('other', 0)"
       " return f, makeFilter('wall', 0).collideType",
       "0.0, 4.0"},
      {"local f = makeFilter(' |;', 3.5) return f", "0.0"},
      {"for i = 1, 31 do makeFilter('n' .. i, 0) end"
       " return makeFilter('n32', 0).collideType, makeFilter('n33', 0).collideType,"
       " makeFilter('n1', 0).collideType",
       "2147483648.0, 1.0, 1.0"},
      {"local a, b = makeFilter(1, 1, 'team'), makeFilter(1, 1, 'team')"
       " local c, d = makeFilter(1, 1, 'team', 'x'), makeFilter(1, 1, 'other')"
       " return a.collideName, b.collideName, c.collideName, d.collideName,"
       " makeFilter(1, 1, 12).collideName",
       "1, 1, 0, 2, 3"},
      {"return wouldCollide(FILTER_ALL, FILTER_ALL), wouldCollide(FILTER_ALL, FILTER_NONE),"
       " wouldCollide(5, FILTER_ALL), wouldCollide('x', FILTER_ALL),"
       " wouldCollide(makeFilter('a', 'b'), makeFilter('b', 'a')),"
       " wouldCollide(makeFilter('a', 'b'), makeFilter('b', 'b'))",
       "true, false, false, false, true, false"},
      {"local a = makeFilter('all', 'all', 'g')"
       " return wouldCollide(a, a), wouldCollide(a, makeFilter('all', 'all', 'h'))",
       "false, true"},
      {"local s = makeBody():AddShapes({SHAPE_CIRCLE})[1] local f0 = s.filter"
       " s.collideWith = 'NONE' local f = s.filter"
       " return f0, f.collideType, f.collideWith, f.collideName",
       "4294967295.0, 4294967295.0, 0.0, 0"},
      {"local s = makeBody():AddShapes({SHAPE_CIRCLE})[1] local f = makeFilter('a|b', 'c', 'team')"
       " s.filter = f local g = s.filter s.filter = g local h = s.filter"
       " s.collideType = 'b' s.collideName = 'team2' local k = s.filter"
       " return g.collideType == f.collideType and g.collideWith == f.collideWith"
       " and g.collideName == f.collideName, h.collideType, h.collideWith, h.collideName,"
       " k.collideType, k.collideName",
       "true, 3.0, 4.0, 1, 2.0, 2"},
      {"local s = makeBody():AddShapes({SHAPE_CIRCLE})[1] s.filter = 'x' local a = s.filter"
       " s.filter = FILTER_ALL return a, s.filter",
       "0.0, 4294967295.0"},
  };
  for (const auto& [code, result] : cases) {
    // Bits and name numbers depend on what was registered earlier, so each row starts from an
    // empty registry.
    resetCollideNames();
    test::CapturedOutput output;
    EXPECT_EQ(run(code), result) << code;
    const std::string printed = output.take();
    // Only the row that registers 33 names may print. n32 takes the last bit, 2^31, and n33 wraps
    // round to bit 1, which n1 also holds.
    if (code.find("n32") != std::string::npos) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The names are listed in upper case and in text order, which puts N10 right after N1.
      EXPECT_EQ(printed.rfind("Exceeded collideType limit (32)! Wrapping around, unexpected "
                              "behavior. Here are the categories:\n         'N1'         'N10'",
                              0),
                0u)
          << printed;
      EXPECT_NE(printed.find("         'N32'"), std::string::npos);
      // The list covers the 32 names that own a bit; the one that wrapped is left out.
      EXPECT_EQ(printed.find("'N33'"), std::string::npos);
    } else {
      EXPECT_EQ(printed, "") << code;
    }
  }
}

TEST_F(Physics, LockedSpaceOperationsReplayInOrder) {
  ASSERT_EQ(play({"b, blob = active(makeBody()) s, t = table.unpack(b:AddShapes({{SHAPE_CIRCLE, 4},"
                  " {SHAPE_CIRCLE, 2}}))",
                  "F"}),
            "");
  // With the space locked, changes must be queued instead of applied. The batch is chosen so that
  // order shows: two destroys of one shape, two types of which the last must win, and a shape
  // added to c before it is activated.
  cpSpaceLock(physicsSpace);
  ASSERT_EQ(run("destroyShape(s) destroyShape(s) b.type = BODY_KINEMATIC b.type = BODY_STATIC"
                " c = makeBody() c:AddShapes({SHAPE_CIRCLE}) active(c) deactivateBlob(blob)"
                " b:AddShapes({SHAPE_CIRCLE, 1})"),
            "");
  // A frame passing under the lock must not apply the queue, so everything still reads as it did
  // before the batch.
  frame(false);
  EXPECT_EQ(run("return hasMetatable(s), b.type, b.isActive, c.isActive"),
            "true, 0.0, true, false");
  // Unlocking alone is not enough for these checks; the queue is replayed by the explicit call
  // that follows, which needs an unlocked space.
  cpSpaceUnlock(physicsSpace, cpTrue);
  test::CapturedOutput output;
  replayLockedOperations(L);
  // The second destroyShape(s) replays after the first has ended the shape, hence exactly one
  // warning.
  EXPECT_EQ(output.take(), "WARNING: received 'nil' but expected 'Shape' for argument 1\n");
  EXPECT_EQ(run("return hasMetatable(s), b.type, b.isActive, c.isActive, t.body, c.area > 0"),
            "false, 2.0, false, true, nil, true");
  EXPECT_EQ(worldFault(), "");
  // The shape added to b while the space was locked is attached, once.
  lua_getglobal(L, "b");
  // Two shapes remain on b: t and the circle added under the lock. s is gone, and a double
  // attachment would make this 3.
  EXPECT_EQ(checkBodyInstance(L, -1)->shapes.size(), 2u);
  lua_pop(L, 1);
}

TEST_F(Physics, MovedStaticPlatformCollidesAtItsNewPlace) {
  // Chipmunk does not refresh the collision bounds of a static shape just because its body moved.
  // After the move the edge spans x 80 to 120, so a should land on it, while b, above the old
  // place, should find nothing there.
  ASSERT_EQ(play({"ground = active(makeBody({type = BODY_STATIC}))"
                  " ground:AddShapes({SHAPE_EDGE, -20, 0, 20, 0})"
                  " a = active(makeBody({x = 100, y = 10})) a:AddShapes({SHAPE_CIRCLE, 2})"
                  " b = active(makeBody({x = 0, y = 10})) b:AddShapes({SHAPE_CIRCLE, 2})",
                  "F", "ground.x = 100"}),
            "");
  step(120);
  // The circle's radius 2 plus the edge's default 0.5 puts a's resting centre near 2.5, inside the
  // accepted range; b has to fall through.
  EXPECT_EQ(run("return a.y > 1.5 and a.y < 3, b.y < -10"), "true, true");
}

TEST_F(Physics, MasslessBodiesHoldStillOnAStack) {
  // Shapeless has no shapes and edge has radius 0, so neither gains area or mass. Both are dynamic
  // under gravity, and edge lies at y = 50, exactly on the upper face of the box centred at 45, so
  // it is in contact while having no mass to divide by.
  ASSERT_EQ(play({"ground = active(makeBody({type = BODY_STATIC}))"
                  " ground:AddShapes({SHAPE_EDGE, -50, 0, 50, 0})"
                  " for i = 0, 3 do active(makeBody({y = 5 + i * 10})):AddShapes("
                  "   {SHAPE_BOX, -5, -5, 5, 5}) end"
                  " top = active(makeBody({y = 45})) top:AddShapes({SHAPE_BOX, -5, -5, 5, 5})"
                  " shapeless = active(makeBody({x = 1, y = 50}))"
                  " edge = active(makeBody({y = 50})) edge:AddShapes({SHAPE_EDGE, -4, 0, 4, 0,"
                  " radius = 0})",
                  "F"}),
            "");
  step(600);
  EXPECT_EQ(worldFault(), "");
  // The massless bodies must keep their exact coordinates after 600 steps. The stack may settle a
  // little, so its top box only has to stay above 30.
  EXPECT_EQ(run("return shapeless.x, shapeless.y, edge.x, edge.y, edge.mass, top.y > 30"),
            "1.0, 50.0, 0.0, 50.0, 0.0, true");
}

}  // namespace
}  // namespace qh
