// drawPhysicsLines on a lavapipe canvas: a box, a sensor circle and a pin
// link between them, drawn through the real built-in line Materials and
// read back.
#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <string>
#include <vector>

#include "physics/debug_lines.h"
#include "tests/engine/graphics/canvas_session.h"

namespace qh {
namespace {

constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 16;

class PhysicsLines : public test::CanvasSession {
 protected:
  void SetUp() override {
    CanvasSession::SetUp();
    space = cpSpaceNew();
    // Centres on pixel centres, so that the lines light whole pixels.
    box = cpSpaceAddBody(space, cpBodyNewKinematic());
    cpBodySetPosition(box, cpv(8.5, 8.5));
    boxShape = cpSpaceAddShape(space, cpBoxShapeNew2(box, cpBBNew(-5, -5, 5, 5), 0));
    ball = cpSpaceAddBody(space, cpBodyNewKinematic());
    cpBodySetPosition(ball, cpv(24.5, 8.5));
    sensor = cpSpaceAddShape(space, cpCircleShapeNew(ball, 4, cpvzero));
    cpShapeSetSensor(sensor, cpTrue);
    link = cpSpaceAddConstraint(space, cpPinJointNew(box, ball, cpvzero, cpvzero));
  }
  void TearDown() override {
    cpSpaceRemoveConstraint(space, link);
    cpConstraintFree(link);
    for (cpShape* shape : {boxShape, sensor}) {
      cpSpaceRemoveShape(space, shape);
      cpShapeFree(shape);
    }
    for (cpBody* body : {box, ball}) {
      cpSpaceRemoveBody(space, body);
      cpBodyFree(body);
    }
    cpSpaceFree(space);
    CanvasSession::TearDown();
  }

  // The canvas after drawPhysicsLines with `materialName` current, as rows
  // of '#' (white), '+' (a quarter of white, alpha included), '.' (nothing)
  // and '?' (anything else).
  std::vector<std::string> drawn(const std::string& materialName) {
    Material* m = material(materialName);
    EXPECT_NE(m, nullptr);
    RenderTarget* target = canvas(kWidth, kHeight);
    EXPECT_NE(target, nullptr);
    if (!m || !target) return {};
    target->beginPass();
    target->setMaterial(m);
    const std::int32_t topology = target->topology;
    drawPhysicsLines(space, *target, lists);
    EXPECT_EQ(target->topology, topology);
    EXPECT_EQ(target->dyes.size(), 1u);
    target->closePass();
    const std::vector<float> values = pixels(*target);
    std::vector<std::string> rows(kHeight, std::string(kWidth, '?'));
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const test::Pixel p = at(values, kWidth, x, y);
        if (p == test::Pixel{1, 1, 1, 1}) rows[y][x] = '#';
        if (p == test::Pixel{0.25f, 0.25f, 0.25f, 0.25f}) rows[y][x] = '+';
        if (p == test::Pixel{}) rows[y][x] = '.';
      }
    }
    return rows;
  }

  cpSpace* space = nullptr;
  cpBody* box = nullptr;
  cpBody* ball = nullptr;
  cpShape* boxShape = nullptr;
  cpShape* sensor = nullptr;
  cpConstraint* link = nullptr;
  PhysicsLineLists lists;
};

TEST_F(PhysicsLines, ShapesAndLinksOnALineStripMaterial) {
  const std::vector<std::string> rows = drawn("*OpaqueDyedLines2D");
  ASSERT_EQ(rows.size(), kHeight);
  std::string all;
  for (const std::string& row : rows) all += row + "\n";
  SCOPED_TRACE(all);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const char c = rows[y][x];
      EXPECT_NE(c, '?') << x << "," << y;
      // The box's outline spans pixels 3 to 13 both ways.
      const bool onBox =
          (x == 3 || x == 13 || y == 3 || y == 13) && x >= 3 && x <= 13 && y >= 3 && y <= 13;
      if (c == '#') {
        EXPECT_TRUE(onBox) << x << "," << y;
      }
      // The sensor and the link are faint, and nothing else is drawn.
      if (c == '+') {
        EXPECT_TRUE(y == 8 || x >= 20) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(rows[6][3], '#');
  EXPECT_EQ(rows[3][8], '#');
  EXPECT_EQ(rows[8].substr(14, 6), "++++++");  // the link between box and circle
  int sensorPixels = 0;
  for (const std::string& row : rows)
    for (std::uint32_t x = 20; x < kWidth; ++x) sensorPixels += row[x] == '+';
  EXPECT_GE(sensorPixels, 24);  // a 12-corner rim of radius 4 and two diameters
}

TEST_F(PhysicsLines, TriangleMaterialDrawsNothing) {
  const std::vector<std::string> rows = drawn("*OpaqueDyedSolid2D");
  EXPECT_EQ(rows, std::vector<std::string>(kHeight, std::string(kWidth, '.')));
  EXPECT_TRUE(lists.solid.empty() && lists.faint.empty());
}

}  // namespace
}  // namespace qh
