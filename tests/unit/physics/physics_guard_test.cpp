// Script values that the simulation library would abort on or turn into NaN.
// Each row runs in a child process, so an abort fails only its own row.
#include <gtest/gtest.h>
#include "physics/chipmunk_internals.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "physics/space_guard.h"
#include "tests/support/physics_world.h"

namespace qh {
namespace {

// A ground box, an active body b (blob bblob) with circle s, an inactive body
// other with circle o.
constexpr const char* kGuardScene = R"(
ground = active(makeBody({type = BODY_STATIC})) ground:AddShapes({SHAPE_BOX, -50, -5, 50, 0})
b, bblob = active(makeBody({y = 10})) s = b:AddShapes({SHAPE_CIRCLE, 2})[1]
other = makeBody() o = other:AddShapes({SHAPE_CIRCLE, 1})[1]
)";

// One independent scenario. Its steps share the Lua globals of kGuardScene and run in order.
struct Row {
  std::string title;
  // Lua code, or "F" (a frame), "L" (lock the space), "U" (unlock and replay).
  std::vector<std::string> steps;
};

// Lists the scenarios as data, so a new one needs only a title and its steps. Many try a value on
// both b, which is active, and other, which is not, because the two are in different states when
// the setter runs.
std::vector<Row> guardRows() {
  std::vector<Row> rows;
  // Each piece between the '~' marks is the right-hand side of an assignment, including its " = ".
  const char* bad = " = 0/0 ~ = math.huge ~ = -math.huge ~ = -1";
  // Puts the target in front of each piece: "b.x" becomes "b.x = 0/0 b.x = math.huge b.x =
  // -math.huge b.x = -1", apart from spacing, and all of it runs as one script.
  auto assignments = [&](const std::string& target) {
    std::string code;
    std::string values = bad;
    std::size_t start = 0;
    while (start < values.size()) {
      // After the last mark find returns npos. Clamping that to the length takes in the final
      // piece, and start then moves past the end and stops the loop.
      const std::size_t end = std::min(values.find('~', start), values.size());
      code += target + values.substr(start, end - start) + " ";
      start = end + 1;
    }
    return code;
  };
  for (const char* property : {"x", "y", "vx", "vy", "angle", "spin", "mass", "spinResist"})
    rows.push_back({std::string("body ") + property,
                    {assignments(std::string("b.") + property), "F",
                     assignments(std::string("other.") + property)}});
  for (const char* property : {"friction", "bounce", "density", "mass"})
    rows.push_back(
        {std::string("shape ") + property,
         {assignments(std::string("s.") + property), assignments(std::string("o.") + property)}});
  rows.push_back(
      {"surfaceVelocity", {"s.surfaceVelocity = {0/0, 0} s.surfaceVelocity = {0, math.huge}"}});
  rows.push_back({"type out of range",
                  {"b.type = 7 b.type = 0/0 b.type = math.huge b.type = -1"
                   " other.type = 3 other.type = -math.huge"}});
  rows.push_back({"forces",
                  {"b:ApplyForce({0/0, 0}, {0, 0}) b:ApplyForce({1, 0}, {math.huge, 0})"
                   " b:ApplyForceToCenter({0, -math.huge}) other:ApplyForceToCenter({0/0, 1})"}});
  rows.push_back(
      {"gravity", {"setGravity(math.huge) setGravity(0/0, 0/0) setGravity(1, -math.huge)"}});
  for (const char* speed : {"0/0", "-1", "math.huge", "-math.huge"})
    rows.push_back(
        {std::string("speed ") + speed, {std::string("setPhysicsSpeed(") + speed + ")"}});
  // This row and the next three set a mass of 5 and a static type in different orders. A static
  // body does not act with its mass, so the asserts check that 5 was remembered and returns with
  // the dynamic type.
  rows.push_back(
      {"mass 5, static, then activation",
       {"m = makeBody() m:AddShapes({SHAPE_CIRCLE}) m.mass = 5 m.type = BODY_STATIC active(m)", "F",
        "assert(m.type == 2) m.type = BODY_DYNAMIC assert(m.mass == 5)"}});
  rows.push_back(
      {"shell {type = static, mass = 5} in either walk order",
       {"m = makeBody({type = BODY_STATIC, mass = 5}) m:AddShapes({SHAPE_CIRCLE}) active(m)", "F",
        "assert(m.type == 2) m.type = BODY_DYNAMIC assert(m.mass == 5)"}});
  rows.push_back(
      {"made body: static then mass",
       {"m = active(makeBody()) m:AddShapes({SHAPE_CIRCLE})", "F",
        "m.type = BODY_STATIC m.mass = 5", "F", "m.type = BODY_DYNAMIC assert(m.mass == 5)"}});
  rows.push_back(
      {"made body: mass then static",
       {"m = active(makeBody()) m:AddShapes({SHAPE_CIRCLE})", "F",
        "m.mass = 5 m.type = BODY_STATIC", "F", "m.type = BODY_DYNAMIC assert(m.mass == 5)"}});
  rows.push_back(
      {"isAwake false, active and inactive", {"b.isAwake = false other.isAwake = false"}});
  // This row and the next two edit the table that AddShapes returned: emptied, filled with
  // duplicates, or given a shape of another body. The frames that follow must not be upset by what
  // the script put there.
  rows.push_back({"returned array emptied",
                  {"r = b:AddShapes({{SHAPE_CIRCLE, 1, 5, 0}, {SHAPE_CIRCLE, 1, -5, 0}}) r[1] = "
                   "nil r[2] = nil",
                   "F"}});
  rows.push_back({"returned array duplicated",
                  {"r = b:AddShapes({SHAPE_CIRCLE, 1, 5, 0}) r[2] = r[1] r[3] = r[1] r[4] = s"}});
  rows.push_back({"returned array given another body's shape",
                  {"r = b:AddShapes({SHAPE_CIRCLE, 1}) r[2] = o", "F", "active(other)"}});
  // l1 exists before the lock and is removed under it, while l2 is created under it. After the
  // unlock the blob is activated again, with l2 still linking its body.
  rows.push_back({"links under a locked space",
                  {"l1 = linkBodyDistance(b, ground, LINK_SPRING, {stiffness = 1})", "F", "L",
                   "l2 = linkBodyAngle(b, ground) unlinkBodies(l1) deactivateBlob(bblob)", "F", "U",
                   "F", "activateBlob(bblob) unlinkBodies(l2)", "F"}});
  // Locks twice: first for creating, destroying and retyping, then for an activation that reverses
  // the deactivation asked for under the first lock.
  rows.push_back(
      {"structural operations under a locked space",
       {"L",
        "n = makeBody() n:AddShapes({SHAPE_CIRCLE}) active(n) b:AddShapes({SHAPE_CIRCLE, 1, 3, 0})"
        " destroyShape(s) b.type = BODY_STATIC b.type = BODY_DYNAMIC ground.type = BODY_KINEMATIC"
        " ground.type = BODY_STATIC ground.x = 3 other:AddShapes({SHAPE_CIRCLE}) active(other)",
        "F", "deactivateBlob(bblob) destroyShape(o)", "F", "U", "F", "L", "activateBlob(bblob)",
        "F", "U"}});
  return rows;
}

class PhysicsGuard : public test::PhysicsWorld {
 protected:
  // Every row starts a child process; one loader keeps them light.
  unsigned loaderCount() const override { return 1; }

  // The step brings the scene's bodies and shapes into the space, so that each row starts from a
  // running world.
  void SetUp() override {
    test::PhysicsWorld::SetUp();
    ASSERT_EQ(run(kGuardScene), "");
    step();
  }

  // Plays the row and 600 frames; exits 0 only when every script step ran
  // and the world stayed sound.
  [[noreturn]] void playAndExit(const Row& row) {
    // Faults are collected rather than ending the row at the first, so the output names each step
    // that went wrong.
    std::string fault;
    for (const std::string& code : row.steps) {
      if (code == "F") {
        step();
      } else if (code == "L") {
        // Puts the space in the state it has during a callback or query, when Chipmunk does not
        // allow bodies, shapes or constraints to be added or removed.
        cpSpaceLock(physicsSpace);
      } else if (code == "U") {
        // The replay has to follow the unlock, since the postponed operations change the space's
        // structure. Each "L" in a row needs its "U", or the final frames would run on a locked
        // space.
        cpSpaceUnlock(physicsSpace, cpTrue);
        replayLockedOperations(L);
      } else {
        // A step that succeeds returns an empty text. An error, including a failed Lua assert,
        // returns its message, which makes the row fail.
        const std::string result = run(code);
        if (!result.empty()) fault += code + " gave " + result + "; ";
      }
    }
    // Gives a bad value time to spread through contacts and links before the world is checked.
    step(600);
    fault += worldFault();
    std::fprintf(stderr, "%s\n", fault.c_str());
    // _Exit neither flushes streams nor runs destructors, so the fault text has to be pushed out
    // here. The child's world is deliberately never torn down.
    std::fflush(nullptr);
    std::_Exit(fault.empty() ? 0 : 1);
  }
};

TEST_F(PhysicsGuard, NoScriptValueAbortsOrTurnsABodyNaN) {
  // This style starts the test program anew for each child instead of only forking. A fork would
  // copy just the calling thread, while the world has a loader thread. SetUp therefore runs again
  // in each child, and no row sees another's changes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : guardRows())
    EXPECT_EXIT(playAndExit(row), testing::ExitedWithCode(0), "") << row.title;
  // Which field the shell walk meets first is the hash's choice; the row
  // above passes for either.
  RecordProperty("shellFirstKey", run("return (next({type = BODY_STATIC, mass = 5}))"));
}

}  // namespace
}  // namespace qh
