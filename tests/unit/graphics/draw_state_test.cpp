// The draw-state globals from Lua on a prepared target without a device:
// the Matrix block they lead to, the Dye functions against hand formulas,
// scissor intersection, the game-size lock and the sRGB conversions.
#include "graphics/drawing/draw_state_lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/game_resolution.h"
#include "graphics/drawing/colour_space.h"
#include "graphics/drawing/draw_state.h"
#include "graphics/drawing/render_target.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

using Block = std::array<float, 16>;
using Numbers = std::array<float, 20>;

// Lua calls act on whatever currentTarget points to, so the fixture puts its own target there.
// Each test gets a fresh Lua state and target, and may leave its stacks changed.
class DrawStateGlobals : public testing::Test {
 protected:
  void SetUp() override {
    registerDrawStateApi(state.L);
    // The extent of 16 by 8 gives scale factors of 0.125 and -0.25, which are exact in binary. The
    // dye and scissor stacks each need a base entry before a script uses them.
    target.setExtent(16, 8);
    target.dyes.emplace_back();
    target.scissors.push_back({0, 0, 16, 8});
    currentTarget = &target;
  }
  // The fixture's target is about to be destroyed, so the global pointer must not keep pointing at
  // it.
  void TearDown() override { currentTarget = &screenTarget; }

  // Returns the script's results as text joined by commas, an empty string if there are none, or a
  // text starting with "error: " if the script fails.
  std::string run(std::string_view code) { return test::evaluate(state.L, code); }
  // Builds into a copy, so the block stored in the target is not the one being filled.
  Block matrix() {
    Block block = target.matrixBlock;
    buildMatrixBlock(target.topTransform(), target.coordinateScale, block);
    return block;
  }
  // Flattens the top dye to 20 numbers: four rows of four for the matrix, then the four offsets.
  Numbers dye() {
    Numbers n;
    dyeToNumbers(target.topDye(), n.data());
    return n;
  }

  test::ScriptState state;
  RenderTarget target;
};

TEST_F(DrawStateGlobals, MatrixBlocks) {
  // Pixels map to the range -1 to 1 with y turned over: x = 16 gives 16 * 0.125 - 1 = 1, and y = 8
  // gives 8 * -0.25 + 1 = -1.
  const float sx = 2.0f / 16, sy = -2.0f / 8;
  struct Case {
    const char* code;
    Block block;
  };
  const Case cases[] = {
      {"", {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}},
      {"translateMatrix(3, 2)",
       {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 3 * sx - 1, 2 * sy + 1, 0, 1}},
      {"scaleMatrix(2, 3)", {2 * sx, 0, 0, 0, 0, 3 * sy, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}},
      // X becomes (0, 1) and Y (-1, 0).
      {"rotateMatrix(math.pi / 2)", {0, sy, 0, 0, -sx, 0, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}},
      // Y + 1 X = (1, 1); X stays.
      {"shearMatrix(1, 0)", {sx, 0, 0, 0, sx, sy, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}},
      // Translation along the turned axes: T = 3 X' + 2 Y' = (-2, 3).
      {"rotateMatrix(math.pi / 2) translateMatrix(3, 2)",
       {0, sy, 0, 0, -sx, 0, 0, 0, 0, 0, 1, 0, -2 * sx - 1, 3 * sy + 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case works on a pushed entry that is popped afterwards, so the cases do not add up.
    ASSERT_EQ(run(std::string("pushMatrix() ") + c.code), "");
    const Block block = matrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(block[i], c.block[i], 1e-6) << "number " << i;
    ASSERT_EQ(run("popMatrix()"), "");
  }
  // The base entry is never popped; getMatrix shows all 12 numbers in order.
  EXPECT_EQ(run("popMatrix() popMatrix() translateMatrix(5, 6) scaleMatrix(2, 2) "
                "return table.concat(getMatrix(), ' ')"),
            "2.0 0.0 0.0 0.0 2.0 0.0 0.0 0.0 1.0 5.0 6.0 0.0");
  EXPECT_EQ(run("return getMatrixRight()"), "2.0, 0.0, 0.0");
  EXPECT_EQ(target.transformTop, 0u);
}

TEST_F(DrawStateGlobals, DyeFunctions) {
  const Numbers identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto near = [](const Numbers& a, const Numbers& b, float tolerance) {
    for (int i = 0; i < 20; ++i)
      if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
  };
  // Twenty different numbers, so that a swapped or skipped position shows up.
  const char* numbered = "local t = {} for i = 1, 20 do t[i] = i end setDye(t)";

  ASSERT_EQ(run(numbered), "");
  const Numbers counted = dye();
  ASSERT_EQ(run("saturateDye(1)"), "");
  EXPECT_EQ(dye(), counted);
  ASSERT_EQ(run("saturateDye(0)"), "");
  // Five rows, because the offsets are turned grey as well. The first row, 1 2 3 4, gives 0.2126 +
  // 1.4304 + 0.2166 = 1.8596 three times and keeps its 4.
  for (int row = 0; row < 5; ++row) {
    const float* c = counted.data() + row * 4;
    const float grey = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dye()[row * 4 + i], grey, 1e-4) << row;
    EXPECT_EQ(dye()[row * 4 + 3], c[3]);
  }

  // Only 16 numbers are given; the four offsets are filled with 0, which makes this the identity.
  ASSERT_EQ(run("setDye({1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1}) shiftDye(0)"), "");
  EXPECT_TRUE(near(dye(), identity, 1e-6f));
  ASSERT_EQ(run("shiftDye(2 * math.pi / 3)"), "");
  // Red turns green, green blue, blue red; alpha stays.
  EXPECT_TRUE(near(dye(), {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 1e-6f));

  struct Scale {
    const char* code;
    Numbers result;
  };
  // From the identity; rows m0..m3 then o = (1, 1, 1, 1).
  const Scale scales[] = {
      {"scaleDye(1, 0, 0, 0.5)",
       {0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0.5, 0, 0, 0.5}},
      {"scaleDyeAdd(2, 3, 4, 0.5)",
       {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5, 2, 3, 4, 0.5}},
      {"scaleDyeAlt(2, 3, 4, 0.5)",
       {1, 0, 0, 0, 0, 1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.5, 1, 1.5, 2, 0.5}},
      {"scaleDyeAddAlt(2, 3, 4, 0.5)",
       {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5, 2, 3, 4, 0.5}},
      {"brightenDye(0.25, 0.5, 0.75, 1)",
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.25, 1.5, 1.75, 2}},
      {"opacifyDye(0.5)", {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 1, 1, 1, 1}},
  };
  // The plain and Alt forms multiply the colours by the alpha factor, so 2, 3, 4 with 0.5 become
  // 1, 1.5, 2; the Add forms leave them alone. Scaling reaches the offsets too, while opacifyDye
  // changes only the matrix and brightenDye only the offsets.
  for (const Scale& s : scales) {
    SCOPED_TRACE(s.code);
    ASSERT_EQ(run(std::string("setDye({1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1, 1,1,1,1}) ") + s.code),
              "");
    // An exact comparison works because these factors and products have exact binary values.
    EXPECT_EQ(dye(), s.result);
  }

  // pushDye/popDye restore; the base stays; a short table fills with 0.
  ASSERT_EQ(run(numbered), "");
  // The first popDye brings back the numbered dye and the other two meet the base entry and do
  // nothing, so the last value read is 20 again.
  EXPECT_EQ(run("pushDye() setDye({7}) local seven = getDye() popDye() popDye() popDye() "
                "return seven[1], seven[2], seven[20], #seven, getDye()[20]"),
            "7.0, 0.0, 0.0, 20, 20.0");
  EXPECT_EQ(target.dyes.size(), 1u);
  // Cleared by hand, so that the check below shows a refused setDye neither changes the dye nor
  // marks it dirty.
  target.dyeDirty = 0;
  EXPECT_EQ(run("setDye('x')"), "error: received 'string' but expected 'table' for argument 1");
  EXPECT_EQ(run("setDye()"), "error: received 'no value' but expected 'table' for argument 1");
  EXPECT_EQ(dye(), counted);
  EXPECT_EQ(target.dyeDirty, 0);
}

TEST(ScissorIntersection, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ScissorRect top{2, 2, 10, 10};
  struct Case {
    const char* name;
    double x, y, w, h;
    ScissorRect result;
  };
  // The top rectangle spans 2 to 12 on both axes. In the overlapping row y runs from 8 to 12,
  // giving a height of 4. Without overlap the size is 0 and never negative, and the start is the
  // larger of the two. An edge such as 2e9 + 2e9 does not fit in 32 signed bits and must not wrap.
  const Case cases[] = {
      {"inside", 4, 5, 2, 3, {4, 5, 2, 3}},
      {"overlapping", 0, 8, 100, 100, {2, 8, 10, 4}},
      {"truncated toward zero", 4.9, 4.9, 2.9, -0.5, {4, 4, 2, 0}},
      {"disjoint", 20, 20, 5, 5, {20, 20, 0, 0}},
      {"negative size", 6, 6, -3, -3, {6, 6, 0, 0}},
      {"NaN reads 0", nan, nan, nan, 4, {2, 2, 0, 2}},
      {"sum beyond 32 bits", 2e9, 0, 2e9, 1e30, {2000000000, 2, 0, 10}},
      {"far left and wide", -1e30, -1e30, 1e30, 1e30, {2, 2, 0, 0}},
      {"huge extent from inside", 3, 3, 1e30, 1e30, {3, 3, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScissorRect r = intersectScissor(top, c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.x, c.result.x);
    EXPECT_EQ(r.y, c.result.y);
    EXPECT_EQ(r.width, c.result.width);
    EXPECT_EQ(r.height, c.result.height);
  }
}

TEST_F(DrawStateGlobals, ScissorStack) {
  // Each push is cut to the entry below it: the first becomes x 4 to 16 and y 4 to 8. The second
  // is popped again, so the third is cut by the first and not by it.
  EXPECT_EQ(run("pushScissors(4, 4, 100, 100) pushScissors(0, 0, 6, 7) popScissors() "
                "pushScissors(1, 2, 6, 6)"),
            "");
  ASSERT_EQ(target.scissors.size(), 3u);
  EXPECT_EQ(target.scissors[1].x, 4);
  EXPECT_EQ(target.scissors[1].width, 12);
  EXPECT_EQ(target.scissors[2].width, 3);  // [4, 7) of [1, 7)
  EXPECT_EQ(target.scissors[2].height, 4);
  // Two pops remove entries and the other two find only the base, which stays.
  EXPECT_EQ(run("popScissors() popScissors() popScissors() popScissors()"), "");
  ASSERT_EQ(target.scissors.size(), 1u);
  EXPECT_EQ(target.scissors[0].width, 16);
}

TEST_F(DrawStateGlobals, GameSizeLock) {
  GameResolutionState& wanted = wantedGameResolution();
  // The wanted and applied resolutions are shared beyond this test, so both are saved here and put
  // back at the end.
  const GameResolutionState saved = wanted;
  wanted.drawableWidth = 640;
  wanted.drawableHeight = 360;
  struct Case {
    const char* arguments;
    std::uint32_t width, height;
  };
  // Arguments are read as unsigned 32-bit integers and then limited to 1 to 7680 by 1 to 4320. So
  // -1 becomes 4294967295 and is limited to 7680, while 2.5 is no integer, reads as 0 and is
  // raised to 1.
  const Case cases[] = {
      {"0, 0", 1, 1},
      {"10000, 10000", 7680, 4320},
      {"2.5, 3", 1, 3},
      {"-1, 5", 7680, 5},
      {"'12', 'x'", 12, 1},
      {"320, 180", 320, 180},
      // Beyond 32 bits only the low 32 count; what is still too large clamps.
      {"2^32 // 1, (2^32 + 200) // 1", 1, 200},
      {"(2^33 + 9000) // 1, -(2^32) + 100", 7680, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Set again for each row, so the check below proves that this very call turned it off.
    wanted.followsWindow = true;
    ASSERT_EQ(run(std::string("lockGameSize(") + c.arguments + ")"), "");
    EXPECT_EQ(wanted.gameWidth, c.width);
    EXPECT_EQ(wanted.gameHeight, c.height);
    EXPECT_FALSE(wanted.followsWindow);
  }
  // Unlocking takes the drawable size of 640 by 360 at once, replacing the size the last row
  // locked.
  ASSERT_EQ(run("unlockGameSize()"), "");
  EXPECT_TRUE(wanted.followsWindow);
  EXPECT_EQ(wanted.gameWidth, 640u);
  EXPECT_EQ(wanted.gameHeight, 360u);

  // The getters read what was applied, not what is asked for.
  GameResolutionState& applied = appliedGameResolution();
  const GameResolutionState appliedBefore = applied;
  applied.gameWidth = 400;
  applied.gameHeight = 300;
  EXPECT_EQ(run("return getGameWidth(), getGameHeight(), getGameSize()"), "400, 300, 400, 300");
  applied = appliedBefore;
  wanted = saved;
}

TEST_F(DrawStateGlobals, ColourSpaceConversions) {
  // In the second table the roles are reversed: x is the sRGB input and srgb holds the expected
  // linear value.
  struct Case {
    double x, srgb;
  };
  // The row at 0.0031308 tests the straight part of the curve right at its end, and 0.5 the power
  // part.
  const Case toSrgb[] = {{0, 0},
                         {0.0031308, 0.0031308 * 12.92},
                         {0.5, 1.055 * std::pow(0.5, 0.4166666666666667) - 0.055},
                         {1, 0.9999999999999999}};
  for (const Case& c : toSrgb) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(linearToSrgb(c.x), c.srgb, 1e-15);
  }
  const Case toLinear[] = {
      {0, 0}, {0.04045, 0.04045 / 12.92}, {0.5, std::pow((0.5 + 0.055) / 1.055, 2.4)}, {1, 1}};
  for (const Case& c : toLinear) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(srgbToLinear(c.x), c.srgb, 1e-15);
  }
  EXPECT_EQ(run("return linearToSrgb()"), "");
  // There is one result for each argument, and an argument that is no number counts as 0.
  EXPECT_EQ(run("return select('#', srgbToLinear(0, 1, 'x'))"), "3");
  EXPECT_EQ(run("return srgbToLinear(0, 1, 'x')"), "0.0, 1.0, 0.0");
}

}  // namespace
}  // namespace qh
