/*
 * Feeds the debug drawing callbacks known shapes and counts the lines they append to a
 * PhysicsLineLists, which holds a solid and a faint list. The first two tests call the callbacks
 * directly, without a space. The last one builds a world by script, runs a frame and collects the
 * lines of the whole space.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/debug_lines.h"
#include "tests/support/physics_world.h"

namespace qh {
namespace {

// Alpha 1 sends each line to the solid list, which lets the cases below require an empty faint
// list.
constexpr cpSpaceDebugColor kWhite = {1, 1, 1, 1};

// A circle counts its rim lines plus two diameters, so radius 50 gives 100 + 2. A fat segment
// counts two sides plus a full circle at each end: 2 + 2 * (6 + 2) = 18, even when both ends
// coincide.
TEST(DebugLines, CallbacksDrawRimsSidesAndOutlines) {
  struct Case {
    const char* title;
    void (*draw)(PhysicsLineLists&);
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"circle of radius 0.9: nothing",
       [](PhysicsLineLists& l) { debugDrawCircle(cpvzero, 0, 0.9, kWhite, kWhite, &l); }, 0},
      {"circle of radius 1: 3 rim lines and 2 diameters",
       [](PhysicsLineLists& l) { debugDrawCircle(cpvzero, 0, 1, kWhite, kWhite, &l); }, 5},
      {"circle of radius -1 counts its size",
       [](PhysicsLineLists& l) { debugDrawCircle(cpvzero, 0, -1, kWhite, kWhite, &l); }, 5},
      {"circle of radius 50: 100 rim lines",
       [](PhysicsLineLists& l) { debugDrawCircle(cpvzero, 0, 50, kWhite, kWhite, &l); }, 102},
      {"segment of radius 0.5: one line",
       [](PhysicsLineLists& l) {
         debugDrawFatSegment(cpvzero, cpv(10, 0), 0.5, kWhite, kWhite, &l);
       },
       1},
      {"segment of radius 2: two sides and two 6-line circles",
       [](PhysicsLineLists& l) { debugDrawFatSegment(cpvzero, cpv(10, 0), 2, kWhite, kWhite, &l); },
       2 + 2 * (6 + 2)},
      {"zero-length fat segment",
       [](PhysicsLineLists& l) { debugDrawFatSegment(cpvzero, cpvzero, 2, kWhite, kWhite, &l); },
       2 + 2 * (6 + 2)},
      {"polygon: its closed outline",
       [](PhysicsLineLists& l) {
         const cpVect square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
         debugDrawPolygon(4, square, 0, kWhite, kWhite, &l);
       },
       4},
  };
  for (const Case& c : cases) {
    PhysicsLineLists lists;
    c.draw(lists);
    EXPECT_EQ(lists.solid.size(), c.lines) << c.title;
    EXPECT_TRUE(lists.faint.empty()) << c.title;
  }

  PhysicsLineLists lists;
  debugDrawCircle(cpv(5, 5), 0, 1, kWhite, kWhite, &lists);
  // The rim starts at the angle, and the lines are moved to the centre.
  EXPECT_EQ(lists.solid[0].x1, 6.0f);
  EXPECT_EQ(lists.solid[0].y1, 5.0f);
  EXPECT_EQ(lists.solid[3].x1, 4.0f);  // first diameter from -p0 to p0
  EXPECT_EQ(lists.solid[3].x2, 6.0f);
  // The sides are the segment moved by its radius to either side: y = 2 first, then y = -2, both
  // from x = 0 to x = 10.
  const std::vector<float> sides = {0, 2, 10, 2, 0, -2, 10, -2};
  lists.clear();
  debugDrawFatSegment(cpvzero, cpv(10, 0), 2, kWhite, kWhite, &lists);
  const PhysicsLine& a = lists.solid[0];
  const PhysicsLine& b = lists.solid[1];
  EXPECT_EQ((std::vector<float>{a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2}), sides);
}

// Only full alpha and NaN go to the solid list. Comparisons with NaN are false, so the NaN row
// fixes which way the choice falls then.
TEST(DebugLines, AlphaChoosesTheList) {
  const std::vector<std::pair<float, bool>> alphas = {
      {1.0f, true}, {NAN, true}, {0.75f, false}, {0.25f, false}, {0.0f, false}};
  for (const auto& [alpha, solid] : alphas) {
    PhysicsLineLists lists;
    debugDrawSegment(cpvzero, cpv(1, 1), {1, 1, 1, alpha}, &lists);
    EXPECT_EQ(lists.solid.size(), solid ? 1u : 0u) << alpha;
    EXPECT_EQ(lists.faint.size(), solid ? 0u : 1u) << alpha;
  }
}

class DebugLinesOfASpace : public test::PhysicsWorld {};

TEST_F(DebugLinesOfASpace, SolidShapesApartFromSensorsAndLinks) {
  ASSERT_EQ(run("box = active(makeBody()) box:AddShapes({SHAPE_BOX, -1, -1, 1, 1})"
                " sensor = active(makeBody({x = 10})) sensor:AddShapes({SHAPE_CIRCLE, 1}, "
                "{isSensor = true})"
                " linkBodyDistance(box, sensor, LINK_RANGE, {min = 5, max = 5})"),
            "");
  // The new bodies, shapes and link reach the space in this frame, so collecting has to come after
  // it.
  frame(false);
  PhysicsLineLists lists;
  collectPhysicsLines(physicsSpace, lists);
  // The box is the one solid shape here: four outline lines.
  EXPECT_EQ(lists.solid.size(), 4u);
  // The sensor's 5 lines and the link's.
  EXPECT_GT(lists.faint.size(), 5u);
  // The lists are not cleared in between, so an equal size after the second call shows that
  // collecting starts afresh instead of appending.
  const std::size_t faint = lists.faint.size();
  collectPhysicsLines(physicsSpace, lists);
  EXPECT_EQ(lists.faint.size(), faint);
  // The global: nothing to draw on while no line Material is current.
  EXPECT_EQ(run("drawPhysicsLines()"), "");
}

}  // namespace
}  // namespace qh
