/*
 * Pins the geometry and rounding functions by their results, mostly through Lua, with attention to
 * edges such as NaN, negative zero, missing or non-numeric arguments and values beyond the integer
 * range. Each row is a Lua expression and its expected rendering, which expectAll evaluates in a
 * state where the fixture has registered the API. The last test calls the C++ functions directly.
 */
#include "script/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "script/geometry_lua.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

using test::evaluate;

// Results are compared as evaluate renders them: floats with 17 digits.
struct Case {
  // May hold several calls separated by commas. Lua cuts each but the last to one result, so a
  // function with two results has to come last to show both.
  const char* call;
  const char* result;
};

// Rows are compared as text, so "5.0" and "5" differ and the rows also pin whether a result is a
// float or an integer.
void expectAll(lua_State* L, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(evaluate(L, std::string("return ") + c.call), c.result);
}

class Geometry : public testing::Test {
 protected:
  void SetUp() override { registerGeometryApi(state.L); }
  test::ScriptState state;
};

// Missing and non-numeric arguments count as 0 while numeric strings convert: '3', {}, 'x', nil, 4
// gives 9 + 16 = 25. A vector too short to normalise, or one with NaN, gives the fallback, which
// is 1, 0 unless the third and fourth arguments replace it.
TEST_F(Geometry, DistancesClipsAndBoxes) {
  // clip takes low, value, high and tests low first: with bounds 5 and 2, the value 3 gives 5 but
  // 6 gives 2. NaN passes through clip, while clipExcludeTop turns it into the largest double
  // below the top. Box corners may come in either order and edges count as inside.
  // pointLineDistance is signed: the point (5, 0) against an upward line through the origin gives
  // -5.
  expectAll(state.L, {
                         {"getDistance(3, 4)", "5.0"},
                         {"getDistanceSqr(3, 4)", "25.0"},
                         {"getDistance(), getDistanceSqr()", "0.0, 0.0"},
                         {"getDistance(1, 2, 2)", "3.0"},
                         {"getDistanceSqr('3', {}, 'x', nil, 4)", "25.0"},
                         {"clip(0, 5, 3), clip(0, -1, 3), clip(0, 2, 3)", "3.0, 0.0, 2.0"},
                         {"clip(0, 0/0, 3) ~= clip(0, 0/0, 3)", "true"},
                         {"clip(5, 1, 2), clip(5, 6, 2), clip(5, 3, 2)", "5.0, 2.0, 5.0"},
                         {"clipExcludeTop(0, 5, 3)", "2.9999999999999996"},
                         {"clipExcludeTop(0, 2, 3), clipExcludeTop(0, -2, 3)", "2.0, 0.0"},
                         {"clipExcludeTop(0, 3, 3), clipExcludeTop(0, 0/0, 3)",
                          "2.9999999999999996, 2.9999999999999996"},
                         {"pointIsInBox(5, 5, 10, 10, 0, 0)", "true"},
                         {"pointIsInBox(10, 0, 10, 10, 0, 0)", "true"},
                         {"pointIsInBox(11, 5, 0, 0, 10, 10)", "false"},
                         {"pointIsInBox(5, -1, 0, 0, 10, 10)", "false"},
                         {"pointIsInBox(0/0, 5, 0, 0, 10, 10)", "true"},
                         {"pointIsInBox(50, 5, 0/0, 0, 10, 10)", "true"},
                         {"pointIsInBox()", "true"},
                         {"normalizeVector(0, 0)", "1.0, 0.0"},
                         {"normalizeVector(0, 0, 7)", "7.0, 0.0"},
                         {"normalizeVector(0, 0, 7, 8)", "7.0, 8.0"},
                         {"normalizeVector(3, 4)", "0.59999999999999998, 0.80000000000000004"},
                         {"normalizeVector(0.0009, 0.0001)", "1.0, 0.0"},
                         {"normalizeVector(0/0, 1)", "1.0, 0.0"},
                         {"pointLineDistance(0, 1, 0, 0, 0)", "1.0"},
                         {"pointLineDistance(3, 1, 0, 1, 0)", "0.0"},
                         {"pointLineDistance(5, 0, 0, 0, math.pi / 2)", "-5.0"},
                     });
}

// getAngle takes x, y and answers from 0 up to 2 pi, so (0, -1) gives 3 pi / 2. NaN in a
// coordinate acts as 0. Dividing 1 by the result exposes the sign of a zero: -0.0 is not below
// zero, so it stays instead of becoming 2 pi. angleDifference goes from the first angle to the
// second the short way, and normalizeUnsignedAngle yields its argument plus pi in both rows.
TEST_F(Geometry, Angles) {
  expectAll(state.L,
            {
                {"getAngle(-1, 0)", "3.1415926535897931"},
                {"getAngle(0, -1)", "4.7123889803846897"},
                {"getAngle(1, -1)", "5.497787143782138"},
                {"getAngle(0, 1), getAngle(1, 1)", "1.5707963267948966, 0.78539816339744828"},
                {"getAngle(0, 0), getAngle(1, 0)", "0.0, 0.0"},
                {"1 / getAngle(1, -0.0), 1 / getAngle(0, 0.0)", "-inf, inf"},
                {"getAngle(-1, -0.0)", "3.1415926535897931"},
                {"getAngle(5, 0/0), getAngle(-5, 0/0)", "0.0, 3.1415926535897931"},
                {"1 / getAngle(0/0, 0/0)", "inf"},
                {"getAngle(0/0, 1), getAngle(0/0, -1)", "1.5707963267948966, 4.7123889803846897"},
                {"getAngle(-0.0, -2)", "4.7123889803846897"},
                {"getAngle()", "0.0"},
                {"angleDifference(0.1, 2 * math.pi - 0.1)", "-0.19999999999999929"},
                {"angleDifference(0, math.pi), angleDifference(0, 3 * math.pi)",
                 "3.1415926535897931, -3.1415926535897931"},
                {"normalizeSignedAngle(3 * math.pi / 2)", "-1.5707963267948966"},
                {"normalizeSignedAngle(-7)", "-0.71681469282041377"},
                {"normalizeUnsignedAngle(0)", "3.1415926535897931"},
                {"normalizeUnsignedAngle(math.pi / 2)", "4.7123889803846897"},
            });
}

// Fractions round up first, so 1.5 gives 2 and -0.5 gives 1. The number is then taken modulo 2^32
// as unsigned: 2^32 + 5 becomes 5 and gives 8, and -3 becomes a huge value. Results stop at 2^31,
// the largest power of two in 32 bits. NaN and infinities give 1.
TEST_F(Geometry, NextPowerOf2) {
  expectAll(state.L,
            {
                {"nextPowerOf2(0), nextPowerOf2(0.3), nextPowerOf2(1)", "1.0, 1.0, 1.0"},
                {"nextPowerOf2(1.5), nextPowerOf2(3), nextPowerOf2(4)", "2.0, 4.0, 4.0"},
                {"nextPowerOf2(2^31), nextPowerOf2(2^31 + 1)", "2147483648.0, 2147483648.0"},
                {"nextPowerOf2(-2^31), nextPowerOf2(-3), nextPowerOf2(-1)",
                 "2147483648.0, 2147483648.0, 2147483648.0"},
                {"nextPowerOf2(-0.5), nextPowerOf2(-2^31 - 1)", "1.0, 2147483648.0"},
                {"nextPowerOf2(2^32 + 5), nextPowerOf2(2^32)", "8.0, 1.0"},
                {"nextPowerOf2(0/0), nextPowerOf2(1/0), nextPowerOf2(-1/0)", "1.0, 1.0, 1.0"},
                {"nextPowerOf2(2^70), nextPowerOf2(-2^63)", "1.0, 1.0"},
                {"nextPowerOf2('100'), nextPowerOf2({})", "128.0, 1.0"},
            });
}

// Halves go up, so 2.5 gives 3 and -2.5 gives -2. Simply adding 0.5 and flooring would turn
// 0.49999999999999994 into 1, because the sum itself rounds to 1. From 2^63 up to 2^64 the result
// wraps to negative, from 2^64 on it is 0, and below -2^63 it stays at the minimum. Integers
// bypass doubles, which keeps 9007199254740993 exact.
TEST_F(Geometry, MathRound) {
  expectAll(
      state.L,
      {
          {"math.round(0.5), math.round(-0.5)", "1, 0"},
          {"math.round(2.5), math.round(-2.5)", "3, -2"},
          {"math.round(0.49999999999999994), math.round(0/0)", "0, 0"},
          {"math.round(2^52 + 1), math.round(-(2^52 + 1))", "4503599627370497, -4503599627370497"},
          {"math.round(2^52 - 0.5), math.round(2^53)", "4503599627370496, 9007199254740992"},
          {"math.round(2^63), math.round(2^63 + 2^11)",
           "-9223372036854775808, -9223372036854773760"},
          {"math.round(2^64), math.round(1e300)", "0, 0"},
          {"math.round(1/0), math.round(-1/0)", "0, -9223372036854775808"},
          {"math.round(-2^63), math.round(-2^64)", "-9223372036854775808, -9223372036854775808"},
          {"math.round(9007199254740993), math.round(math.mininteger)",
           "9007199254740993, -9223372036854775808"},
          {"math.round('2.5'), math.round(nil)", "3, 0"},
          {"math.type(math.round(1.2))", "integer"},
      });
}

// The same functions reached natively, for the cases where -0.0 and NaN matter.
TEST(GeometryNative, SignsAndNaN) {
  // signbit is needed because -0.0 == 0.0 would let an equality check pass for either sign.
  EXPECT_TRUE(std::signbit(getAngle(3, -0.0)));
  EXPECT_FALSE(std::signbit(getAngle(3, std::nan(""))));
  EXPECT_TRUE(std::isnan(clip(0, std::nan(""), 1)));
  EXPECT_EQ(roundToInteger(-0.49999999999999994), 0);
  // A tie just under 2^52, where doubles still have halves; it goes up, towards zero for a
  // negative number.
  EXPECT_EQ(roundToInteger(-4503599627370495.5), -4503599627370495);
  EXPECT_EQ(nextPowerOf2(std::numeric_limits<double>::denorm_min()), 1.0);
}

}  // namespace
}  // namespace qh
