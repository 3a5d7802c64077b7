/*
 * Drives links, contact callbacks and space queries through scripts and compares the text that run
 * returns. The fixture adds three C functions for what scripts cannot see themselves, such as the
 * joint type behind a link, and a Lua prelude with an event log. Structural changes reach the
 * space at a flush, so most tests alternate scripts with frames. Callbacks record events with rec,
 * and take returns them and empties the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/chipmunk_internals.h"
#include "physics/links.h"
#include "tests/support/physics_world.h"

namespace qh {
namespace {

// linkKind(link): "pivot", "pin d", "slide min max" or "other", to 6 digits
// (the options' min and max also run their setters, in the table's order).
int luaLinkKind(lua_State* L) {
  // Checks the argument's tag first, so the cast below only sees a record that belongs to a link.
  auto* link = static_cast<cpConstraint*>(checkInstanceRecord(L, 1, linkTag()));
  std::string text = "other";
  if (cpConstraintIsPivotJoint(link)) text = "pivot";
  char numbers[64];
  if (cpConstraintIsPinJoint(link)) {
    // Six digits hide a difference of a few units in the last place, so 5 and its near neighbours
    // all print as 5. It is the word in front that tells a pin from a slide joint.
    std::snprintf(numbers, sizeof numbers, "pin %.6g", cpPinJointGetDist(link));
    text = numbers;
  }
  if (cpConstraintIsSlideJoint(link)) {
    std::snprintf(numbers, sizeof numbers, "slide %.6g %.6g", cpSlideJointGetMin(link),
                  cpSlideJointGetMax(link));
    text = numbers;
  }
  lua_pushstring(L, text.c_str());
  return 1;
}

// ulps(x, n): x moved n units in the last place.
int luaUlps(lua_State* L) {
  double x = lua_tonumberx(L, 1, nullptr);
  const lua_Integer n = lua_tointegerx(L, 2, nullptr);
  // Each pass moves to the neighbouring double, upwards for positive n and downwards for negative
  // n; n = 0 returns x unchanged.
  for (lua_Integer i = 0; i < std::abs(n); ++i) x = std::nextafter(x, n > 0 ? INFINITY : -INFINITY);
  lua_pushnumber(L, x);
  return 1;
}

// spaceCounts(): shapes and links in the space.
int luaSpaceCounts(lua_State* L) {
  // Counts what Chipmunk itself holds. Shapes and links that are only recorded on the script side
  // do not appear, which is what the tests use it to tell apart.
  int shapes = 0;
  int links = 0;
  cpSpaceEachShape(
      physicsSpace, [](cpShape*, void* n) { ++*static_cast<int*>(n); }, &shapes);
  cpSpaceEachConstraint(
      physicsSpace, [](cpConstraint*, void* n) { ++*static_cast<int*>(n); }, &links);
  lua_pushinteger(L, shapes);
  lua_pushinteger(L, links);
  return 2;
}

// rec goes through select so that nil arguments are logged as "nil" instead of cutting the entry
// short. circle uses x and y only when no shell is given; a call with a shell has to put the
// position in the shell.
constexpr const char* kPrelude = R"(
log = {}
function rec(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
  log[#log + 1] = table.concat(t, ' ') end
function take() local t = table.concat(log, '; ') log = {} return t end
function takeSorted() table.sort(log) return take() end
function circle(x, y, r, shell) local b, blob = active(makeBody(shell or {x = x, y = y}))
  local s = b:AddShapes({SHAPE_CIRCLE, r or 2})[1] return b, s, blob end
)";

class PhysicsLinks : public test::PhysicsWorld {
 protected:
  void SetUp() override {
    test::PhysicsWorld::SetUp();
    lua_register(L, "linkKind", luaLinkKind);
    lua_register(L, "ulps", luaUlps);
    lua_register(L, "spaceCounts", luaSpaceCounts);
    ASSERT_EQ(run(kPrelude), "");
  }

  // Runs the scripts in order, with "F" standing for a frame. Only the text of the last script is
  // returned and a frame leaves it as it is, so whatever a test compares has to be returned by the
  // final script.
  std::string play(const std::vector<std::string>& steps) {
    std::string last;
    for (const std::string& code : steps) {
      if (code == "F")
        step();
      else
        last = run(code);
    }
    return last;
  }
};

// LINK_RANGE picks the joint from its options: a pivot when both limits are zero, a pin when they
// are equal up to rounding, otherwise a slide joint. Two units in the last place still count as
// equal, four do not.
TEST_F(PhysicsLinks, RangeJointChoiceAndKinds) {
  ASSERT_EQ(run("a, b = makeBody(), makeBody()"), "");
  // A missing limit or a NaN reads as 0, so {min = 10} gives "slide 10 0" with the limits left in
  // that order. Options that are not a table count as none and give a pivot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{min = 5, max = ulps(5, 2)}", "pin 5"},
      {"{min = 5, max = ulps(5, -2)}", "pin 5"},
      {"{min = 5, max = ulps(5, 4)}", "slide 5 5"},
      {"{min = -0.0, max = 0}", "pivot"},
      {"{min = 0, max = 0.0000001}", "slide 0 1e-07"},
      {"{min = 10}", "slide 10 0"},
      {"{max = 10}", "slide 0 10"},
      {"nil", "pivot"},
      {"7", "pivot"},
      {"{min = 0/0, max = 2}", "slide 0 2"},
  };
  for (const auto& [options, kind] : cases)
    EXPECT_EQ(run("return linkKind(linkBodyDistance(a, b, LINK_RANGE, " + options + "))"), kind)
        << options;
  // A kind that the function does not offer gives nil without an error. The last call also passes
  // a table with a metatable, which is an error for a valid kind further down, so the kind is
  // checked before the options.
  EXPECT_EQ(
      run("return linkBodyAngle(a, b, LINK_SLIDER), linkBodySpin(a, b, 4.5),"
          " linkBodySpin(a, b, LINK_RANGE), linkBodyDistance(a, b, LINK_RATIO),"
          " linkBodyDistance(a, b, 0/0), linkBodyAngle(a, b, LINK_SLIDER, setmetatable({}, {}))"),
      "nil, nil, nil, nil, nil, nil");
  // Distance takes 1.9 as a spring and angle takes 0.5 as a range, whereas spin refused 4.5 above
  // and accepts 4.0. A kind that is not a number, like 'x', falls back to the range joint.
  EXPECT_EQ(run("local t = {} for i, l in ipairs({linkBodyDistance(a, b, 'x'),"
                " linkBodyDistance(a, b, 1.9), linkBodyDistance(a, b, LINK_SLIDER),"
                " linkBodyAngle(a, b, 0.5), linkBodyAngle(a, b, LINK_SPRING),"
                " linkBodyAngle(a, b, LINK_RATCHET), linkBodySpin(a, b, 4.0),"
                " linkBodySpin(a, b, LINK_RATIO)}) do t[i] = l._CLASSQH end"
                " return table.concat(t, ' '), Joint"),
            "DRangeJoint DSpringJoint SliderJoint ARangeJoint ASpringJoint RatchetRJoint "
            "OffsetJoint RatioJoint, nil");
  // Body errors count arguments from the end: -1 is the second body and -2 the first.
  EXPECT_EQ(run("return linkBodyDistance(a, a)"), "error: linking body to itself");
  EXPECT_EQ(run("return linkBodyDistance(a, {})"),
            "error: received 'nil' but expected 'Body' for argument -1");
  EXPECT_EQ(run("return linkBodyAngle(5, b)"),
            "error: received 'nil' but expected 'Body' for argument -2");
  EXPECT_EQ(run("return linkBodyDistance(a, b, LINK_SPRING, setmetatable({}, {}))"),
            "error: invalid class shell");
}

TEST_F(PhysicsLinks, PropertiesAndOptions) {
  // Known options go through the setters into the joint, so rawget finds no 'stiffness' in the
  // table, while the unknown 'note' stays as an ordinary field. bodyA is nil here because the body
  // is not active.
  EXPECT_EQ(
      run("a, b = makeBody(), makeBody()"
          " s = a:LinkDistance(b, LINK_SPRING, {stiffness = 100, damping = 5, restLength = 32,"
          " note = 'n'})"
          " return s.stiffness, s.damping, s.restLength, rawget(s, 'stiffness'), rawget(s, 'note'),"
          " s.bodyA, s.maxForce, s.bodiesCanCollide"),
      "100.0, 5.0, 32.0, nil, n, nil, inf, true");
  // A pin has a single distance, so setting min to 7 also changes max. A pivot has no distance to
  // set: its min stays 0, while its anchor can be moved.
  EXPECT_EQ(run("local pin = linkBodyDistance(a, b, LINK_RANGE, {min = 3, max = 3})"
                " local pivot = linkBodyDistance(a, b)"
                " pin.min = 7 pivot.min = 7 pivot.anchorA = {1, 2}"
                " return linkKind(pin), pin.max, pivot.min, pivot.anchorA[1], pivot.anchorA[2]"),
            "pin 7, 7.0, 0.0, 1.0, 2.0");
  // Has to exist before the script runs, since it catches the warnings printed from here on.
  test::CapturedOutput output;
  // A refused value leaves the old one in place: ratio is still 1 after 0 and NaN. Infinity is
  // accepted for maxForce but not for errorBias or phase, so these seven assignments give six
  // warnings.
  EXPECT_EQ(run("local g = linkBodySpin(a, b, LINK_RATIO) local r = g.ratio"
                " g.ratio = 0 g.ratio = 0/0 g.maxForce = -1 g.maxBias = 0/0 g.errorBias = math.huge"
                " g.maxForce = math.huge g.phase = math.huge"
                " return r, g.ratio, g.maxForce, g.maxBias, g.errorBias, g.phase"),
            "1.0, 1.0, inf, inf, 0.0017970074436457143, 0.0");
  EXPECT_EQ(output.take(),
            "WARNING: refused 0 for 'ratio'\nWARNING: refused nan for 'ratio'\n"
            "WARNING: refused -1 for 'maxForce'\nWARNING: refused nan for 'maxBias'\n"
            "WARNING: refused inf for 'errorBias'\nWARNING: refused inf for 'phase'\n");
  // A link's value handed to another joint class's accessors is refused.
  EXPECT_EQ(run("local s = linkBodyDistance(a, b, LINK_SLIDER)"
                " return select(2, pcall(s.G.sliderA, rawget(linkBodyDistance(a, b,"
                " LINK_SPRING), 'V_')))"),
            "received 'Link' but expected 'SliderJoint' for argument 1");
}

// Follows a link through its life: recorded at the flush, put into the space once both bodies are
// active, then removed by unlinking or together with a body.
TEST_F(PhysicsLinks, RecordingActivationAndRemoval) {
  // Right after creation a has 0 links and after the frame 2. m.bodyB is nil until c's blob is
  // activated; then both links are in the space. The two shapes are those of the circles, as c has
  // none.
  EXPECT_EQ(play({"a = circle(0, 0) b = circle(10, 0) c = makeBody()"
                  " l = linkBodyDistance(a, b, LINK_SPRING) m = linkBodyAngle(a, c, LINK_SPRING)"
                  " n0 = #getLinks(a)",
                  "F",
                  "n1 = #getLinks(a) na = m.bodyA == a nb = m.bodyB cblob = {} attach(cblob, c)"
                  " activateBlob(cblob)",
                  "F", "return n0, n1, na, nb, #getLinks(a), m.bodyB == c, spaceCounts()"}),
            "0, 2, true, nil, 2, true, 2, 2");
  test::CapturedOutput output;
  // Unlinking strips the script table of its metatable and record, so the second unlinkBodies sees
  // nil and only warns. The raw value saved in u outlives the link, and the getter refuses it as
  // 'freed' instead of reading released memory.
  EXPECT_EQ(play({"u = rawget(l, 'V_') G = l.G unlinkBodies(l) unlinkBodies(l)", "F",
                  "return hasMetatable(l), rawget(l, 'V_'), #getLinks(a), select(2, "
                  "pcall(G.maxForce, u))"}),
            "false, nil, 1, received 'freed' but expected 'Link' for argument 1");
  EXPECT_EQ(output.take(), "WARNING: received 'nil' but expected 'Link' for argument 1\n");
  // A link freed with its body.
  EXPECT_EQ(play({"d, e = makeBody(), makeBody() k = linkBodySpin(d, e, LINK_OFFSET)"
                  " ku = rawget(k, 'V_') kG = k.G d = nil",
                  "F",
                  "collectgarbage() collectgarbage()"
                  " return hasMetatable(k), select(2, pcall(kG.offset, ku)), #e:GetLinks()"}),
            "false, received 'freed' but expected 'Link' for argument 1, 0");
}

// Links that could not act (no body able to move or turn) stay out of the
// space: nothing turns NaN and resting bodies stay put.
TEST_F(PhysicsLinks, LinksBetweenImmovableBodiesStayFinite) {
  // With no mass or inertia that can give way, solving such a joint would divide by zero. The
  // links are still recorded: other has four, from ground, from kin and two from stiff. The gear
  // between g1 and g2 is the contrast, as both of its bodies can turn.
  ASSERT_EQ(
      play({"ground = active(makeBody({type = BODY_STATIC}))"
            " ground:AddShapes({SHAPE_EDGE, -50, 0, 50, 0})"
            " rest = circle(0, 2.5) other = active(makeBody({type = BODY_STATIC, x = 20}))"
            " kin = active(makeBody({type = BODY_KINEMATIC, x = -20}))"
            " g1, g2 = circle(-30, 20), circle(-35, 20) gear = linkBodySpin(g1, g2, LINK_RATIO)"
            " spring = linkBodyDistance(ground, other, LINK_SPRING, {stiffness = 10, restLength = "
            "3})"
            " pin = linkBodyDistance(kin, other, LINK_RANGE, {min = 4, max = 4})"
            " stiff = circle(30, 30, 2, {x = 30, y = 30, spinResist = math.huge})"
            " stiff2 = circle(40, 30, 2, {x = 40, y = 30, spinResist = math.huge})"
            " linkBodySpin(stiff, other, LINK_OFFSET, {offset = 1})"
            " linkBodyAngle(stiff, other, LINK_RANGE, {min = -1, max = 1})"
            " linkBodySpin(stiff, stiff2, LINK_OFFSET, {offset = 1})"
            " linkBodyAngle(stiff, stiff2, LINK_RANGE, {min = -1, max = 1})",
            "F", "return gear.ratio, #getLinks(ground), #getLinks(stiff), #getLinks(other)"}),
      "1.0, 1, 4, 4");
  // Runs long enough for a NaN to spread or for a resting body to drift.
  step(600);
  EXPECT_EQ(worldFault(), "");
  // The circle starts at y = 2.5 and may settle only slightly. The other values must be exactly
  // zero, so even a tiny push from an idle link fails the test.
  EXPECT_EQ(run("return rest.y > 2.2 and rest.y < 2.6, rest.x, stiff.angle, stiff2.angle"),
            "true, 0.0, 0.0, 0.0");
}

// The two circles have radius 2 and centres 3 apart, so they overlap by 1. Without gravity only a
// kept contact can move them: a to the left and b to the right.
TEST_F(PhysicsLinks, ContactResults) {
  // The result is read as a number and not as a truth value: true drops the contact just as false
  // does, while '2' keeps it. Returning nothing keeps it too.
  const std::vector<std::pair<std::string, bool>> results = {
      {"nil", true},    {"1", true},     {"'2'", true},  {"0", false},
      {"false", false}, {"true", false}, {"'x'", false}, {"0/0", false}};
  for (const auto& [result, kept] : results) {
    ASSERT_EQ(
        run("setGravity(0, 0) a = circle(0, 0) b = circle(3, 0)"
            " a.BeginContact = function(self, other, c) rec('begin', self == a, other == b) "
            "return " +
            result +
            " end"
            " b.EndContact = function(self, other, c) rec('end', self == b, c.pos, c.depth) end"),
        "");
    step(3);
    EXPECT_EQ(run("return a.x < 0, b.x > 3"), kept ? "true, true" : "false, false") << result;
    // Moving b far away ends the contact. EndContact is called even for a contact that
    // BeginContact had dropped, and position and depth are nil by then.
    ASSERT_EQ(run("b.x = 100"), "");
    step();
    EXPECT_EQ(run("return take()"), "begin true true; end true nil nil") << result;
    // Clears the world so that the next result starts with two fresh circles.
    ASSERT_EQ(run("setActiveBlobs({})"), "");
    step();
  }
}

// Covers what a contact shows to each side and how long its object may be used.
TEST_F(PhysicsLinks, ContactSidesAndValues) {
  // PreSolve belongs to b, so selfShape has to be b's circle. It reads friction, changes it, tries
  // -1, and keeps both the contact and its raw value for use after the callback.
  ASSERT_EQ(run("setGravity(0, 0) a, sa = circle(0, 0) b, sb = circle(3, 0)"
                " b.PreSolve = function(self, other, c)"
                "   rec('pre', self == b, other == a, c.selfShape == sb, c.otherShape == sa)"
                "   f0 = c.friction c.friction = 0 f1 = c.friction c.friction = -1 kept = c"
                "   u = rawget(c, 'V_') G = c.G return false end"
                " a.BeginContact = function(self, other, c) bf = c.friction end"),
            "");
  step(2);
  // Friction reads 0.04, which is 0.2 * 0.2, in BeginContact but 0.2 in PreSolve. a.vx stays 0
  // because PreSolve returned false. Once the callback is over the kept table is empty and without
  // a metatable, and the raw value is refused as 'freed'.
  EXPECT_EQ(run("return take(), bf, f0, f1, a.vx, hasMetatable(kept), next(kept),"
                " select(2, pcall(G.friction, u))"),
            "pre true true true true, 0.040000000000000008, 0.20000000000000001, 0.0, 0.0, "
            "false, nil, received 'freed' but expected 'Contact' for argument 1");
  ASSERT_EQ(run("setActiveBlobs({})"), "");
  step();
  // Throws away what the old handlers logged, so the later checks see only new events.
  run("take()");
  // Both sides of one contact: normals and impulses opposite, depth the same.
  ASSERT_EQ(run("a, sa = circle(0, 0, 2, {vx = 1}) b, sb = circle(3, 0, 2, {x = 3, vx = -1})"
                " local function post(self, other, c) local n, i = c.normal, c.impulse"
                "   seen[#seen + 1] = {n[1], n[2], i[1], i[2], c.depth} end"
                " seen = {} a.PostSolve = post b.PostSolve = post"
                " b.BeginContact = function() error('boom') end"),
            "");
  test::CapturedOutput output;
  step(2);
  // The error in BeginContact is printed once and does not cancel the contact: both PostSolve
  // handlers still run afterwards.
  EXPECT_EQ(output.take(), "test:1: boom\n");
  // Requiring a non-zero impulse matters, because the comparisons of opposite values would also
  // hold if everything were 0.
  EXPECT_EQ(run("local p, q = seen[1], seen[2]"
                " return p[1] == -q[1], p[2] == -q[2], p[3] == -q[3], p[4] == -q[4], p[3] ~= 0,"
                " p[5] == q[5], p[5] > 0"),
            "true, true, true, true, true, true, true");
  // Removing a touching shape ends the contact for both bodies at the flush.
  ASSERT_EQ(run("a.EndContact = function(self) rec('end a', self == a) end"
                " b.EndContact = function(self) rec('end b', self == b) end destroyShape(sb)"),
            "");
  // destroyShape only asks for the removal, so no handler has run yet.
  EXPECT_EQ(run("return take()"), "");
  frame(false);
  // Sorted, because the test does not fix which of the two bodies hears of the end first.
  EXPECT_EQ(run("return takeSorted()"), "end a true; end b true");
}

TEST_F(PhysicsLinks, Queries) {
  ASSERT_EQ(run("setGravity(0, 0) a, sa = circle(0, 0, 1) b, sb = circle(10, 0, 1)"
                " c, sc = circle(20, 0, 1)"),
            "");
  step();
  // The ray starts at 0.5, inside the circle of radius 1. It still counts as a hit, at fraction 0
  // and with the starting point as the hit point.
  EXPECT_EQ(
      run("local hits = {} raycast({0.5, 0}, {30, 0}, 0, FILTER_ALL, function(arg, hit)"
          " if hit.shape == sa then hits[1] = {arg, hit.fraction, hit.point[1], hit.point[2]} end"
          " end, 'arg') local h = hits[1] return h[1], h[2], h[3], h[4]"),
      "arg, 0.0, 0.5, 0.0");
  // Here the callback's result is a plain Lua truth value: anything but nil and false stops the
  // ray after the first of the three circles. This differs from the rule for BeginContact.
  const std::vector<std::pair<std::string, std::string>> stops = {
      {"true", "1"}, {"1", "1"}, {"'s'", "1"}, {"nil", "3"}, {"false", "3"}};
  for (const auto& [result, calls] : stops)
    EXPECT_EQ(
        run("local n = 0 raycast({-5, 0}, {30, 0}, 0, FILTER_ALL, function() n = n + 1 return " +
            result + " end) return n"),
        calls)
        << result;
  test::CapturedOutput output;
  // The corners are given in reverse and still cover all three circles. An error in the callback
  // does not end the query, so n reaches 3.
  EXPECT_EQ(run("local n = 0 aabbCast(30, 5, -5, -5, FILTER_ALL, function(arg, s) n = n + 1"
                " error('bad ' .. arg) end, 'x') return n"),
            "3");
  // Three identical errors print one message and a single notice in place of the repeats.
  EXPECT_EQ(output.take(), "test:1: bad x\n(Suppressed a repeated message)\n");
  // The box from -1 to 11 holds the circles at 0 and 10 but not the one at 20, in either order of
  // corners. FILTER_NONE matches nothing.
  EXPECT_EQ(run("local n, m = 0, 0 aabbCast(-1, -1, 11, 1, FILTER_ALL, function() n = n + 1 end)"
                " aabbCast(11, 1, -1, -1, FILTER_ALL, function() m = m + 1 end)"
                " local k = 0 aabbCast(0/0, -1, 11, 1, FILTER_ALL, function() k = k + 1 end)"
                " local f = 0 aabbCast(-1, -1, 11, 1, FILTER_NONE, function() f = f + 1 end)"
                " return n, m, f"),
            "2, 2, 0");
  // A static body moved this frame is found at its new place before the step.
  EXPECT_EQ(
      run("w = active(makeBody({type = BODY_STATIC})) ws = w:AddShapes({SHAPE_CIRCLE, 1})[1]"), "");
  frame(false);
  // Chipmunk keeps the bounding boxes of static shapes until they are indexed again, so ws is
  // found at 50 only if the move is applied before the query.
  EXPECT_EQ(run("w.x = 50 local found = false aabbCast(49, -1, 51, 1, FILTER_ALL,"
                " function(_, s) found = found or s == ws end) return found"),
            "true");
}

// Scene calls run phase-1 work at once, so these reach a space locked by a
// removal's EndContact handlers or a query's callback.
TEST_F(PhysicsLinks, LockedSpaceScenes) {
  // b touches a and holds everything its EndContact handler will change: an extra shape, its own
  // type and a link to c.
  ASSERT_EQ(run("setGravity(0, 0) a, sa, ablob = circle(0, 0) b, sb = circle(3, 0)"
                " extra = b:AddShapes({SHAPE_CIRCLE, 1, 20, 0})[1] c = circle(40, 0)"
                " link = linkBodyDistance(b, c, LINK_SPRING)"
                " b.EndContact = function(self, other) rec('end', other == a)"
                "   destroyShape(extra) self.type = BODY_STATIC unlinkBodies(link) end"),
            "");
  // The contact has to exist before the removal, or there would be nothing to end.
  step(2);
  // Deactivating a's blob ends the contact, which calls b's handler in the middle of the removal.
  // What the handler asks for must wait and still be carried out.
  ASSERT_EQ(run("addSceneCall(function() deactivateBlob(ablob) end)"), "");
  step();
  // The two shapes left are b's first circle and c's. a's circle left with its blob and extra was
  // destroyed; the link is gone from both the space and b's list.
  EXPECT_EQ(
      run("return take(), a.isActive, b.type, hasMetatable(extra), #getLinks(b), spaceCounts()"),
      "end true, false, 2.0, false, 0, 2, 0");
  EXPECT_EQ(worldFault(), "");

  ASSERT_EQ(run("setActiveBlobs({}) d, sd, dblob = circle(0, 50) e, se = circle(10, 50)"), "");
  step();
  // The ray ends at x = 5, short of e's circle, which begins at 8. Only d is hit, and the callback
  // destroys that shape and deactivates its blob while the query is still running.
  ASSERT_EQ(run("addSceneCall(function() raycast({-5, 50}, {5, 50}, 0, FILTER_ALL, function(_, hit)"
                " destroyShape(hit.shape) deactivateBlob(dblob) end) end)"),
            "");
  step();
  // One shape remains, the circle of e, which the query never touched.
  EXPECT_EQ(run("return hasMetatable(sd), d.isActive, e.isActive, spaceCounts()"),
            "false, false, true, 1, 0");
  EXPECT_EQ(worldFault(), "");

  // A PreSolve that makes, links and destroys things, in the order asked.
  ASSERT_EQ(run("setActiveBlobs({}) f, sf = circle(0, 80) g, sg = circle(3, 80) made = 0"
                " f.PreSolve = function(self, other)"
                "   if made > 0 then return end made = 1"
                "   local h = circle(20, 80) linkBodyDistance(self, h, LINK_SPRING)"
                "   destroyShape(sg) h:AddShapes({SHAPE_CIRCLE, 1, 0, 5}) newBody = h end"),
            "");
  // made lets the handler do its work only once, although PreSolve is called again in each step in
  // which the circles touch.
  step(3);
  // The three shapes are f's circle and the two of the new body, as sg is gone. The one link joins
  // f to that body, so work asked for during the callback was done in full once the space was
  // free.
  EXPECT_EQ(run("return hasMetatable(sg), newBody.isActive, #getLinks(f), newBody.area > 12.5,"
                " spaceCounts()"),
            "false, true, 1, true, 3, 1");
  EXPECT_EQ(worldFault(), "");
}

}  // namespace
}  // namespace qh
