/*
 * Checks convexPieces from outside: it takes a polygon as a point array and a count, and gives
 * back convex pieces as point lists. Fixed cases compare the pieces as exact text. The merging and
 * random cases instead check properties: each piece turns counter-clockwise, and the pieces' areas
 * add up to the polygon's. The three helpers at the top supply the signed area, the convexity test
 * and the text form that those checks share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "physics/shapes.h"

namespace qh {
namespace {

using Points = std::vector<cpVect>;

// Shoelace sum: positive for counter-clockwise order, negative for clockwise, 0 for no points or
// points on one line. The square (0 0)(10 0)(10 10)(0 10) adds 0 + 100 + 100 + 0 = 200, twice its
// area of 100.
double twiceArea(const Points& polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const cpVect a = polygon[i];
    const cpVect b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum;
}

// Takes the cross product at each corner and fails on the first right turn. A straight corner
// gives 0 and passes, so the area check at the end is what rejects a piece whose points all lie on
// one line.
bool convexCounterClockwise(const Points& piece) {
  const std::size_t n = piece.size();
  for (std::size_t i = 0; i < n; ++i) {
    // n is added before 1 is subtracted because the index is unsigned: at i = 0 this gives n - 1
    // rather than wrapping below zero.
    const cpVect a = piece[(i + n - 1) % n];
    const cpVect b = piece[i];
    const cpVect c = piece[(i + 1) % n];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0.0) return false;
  }
  return twiceArea(piece) > 0.0;
}

// Writes the vertices in their stored order, so a piece that starts at another vertex compares as
// different. No pieces at all give "", which is how the cases below spell a refused polygon.
std::string text(const std::vector<Points>& pieces) {
  std::string out;
  for (const Points& piece : pieces) {
    if (!out.empty()) out += " | ";
    for (const cpVect& p : piece) {
      char point[48];
      std::snprintf(point, sizeof point, "(%g %g)", p.x, p.y);
      out += point;
    }
  }
  return out;
}

// The expected text fixes the starting vertex and the order of pieces, not only the geometry. A
// change to convexPieces that yields equally valid pieces in another order therefore fails here.
TEST(ConvexPieces, EdgeCases) {
  struct Case {
    const char* title;
    Points polygon;
    std::string pieces;  // exact text, or "" for nothing
  };
  const std::vector<Case> cases = {
      {"counter-clockwise square",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       "(0 0)(10 0)(10 10)(0 10)"},
      {"clockwise square, reversed",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}},
       "(10 0)(10 10)(0 10)(0 0)"},
      {"collinear triangle", {{0, 0}, {5, 0}, {10, 0}}, "(0 0)(5 0)(10 0)"},
      {"straight corner kept",
       {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}},
       "(0 0)(5 0)(10 0)(10 10)(0 10)"},
      {"equal scores: the earliest corner is clipped first",
       {{0, 0}, {10, 5}, {0, 10}, {3, 5}},
       "(3 5)(0 0)(10 5) | (3 5)(10 5)(0 10)"},
      {"closing point equal to the first",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       "(0 0)(10 0)(10 10)(0 10)"},
      {"repeated points", {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {0, 10}}, "(0 0)(10 0)(0 10)"},
      {"two distinct points left", {{0, 0}, {1, 1}, {1, 1}, {0, 0}}, ""},
      {"pentagram winds twice",
       {{0, 10}, {-5.878, -8.09}, {9.511, 3.09}, {-9.511, 3.09}, {5.878, -8.09}},
       ""},
      {"self-intersecting without an ear",
       {{0, 0}, {10, 0}, {10, 10}, {4, 10}, {4, -5}, {6, -5}, {6, 12}, {0, 12}},
       ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(convexPieces(c.polygon.data(), c.polygon.size())), c.pieces) << c.title;
}

// The piece count shows that neighbouring triangles were merged. Convexity and area then show that
// the merging neither made a dent nor lost a part.
TEST(ConvexPieces, ConcavePolygonsMergeIntoConvexPieces) {
  struct Case {
    const char* title;
    Points polygon;
    std::size_t pieces;
  };
  const std::vector<Case> cases = {
      {"L hexagon", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 2},
      // (5, 5) lies on the diagonal of the corner (10, 0), which therefore is
      // no ear at first; merging across it would leave a straight corner.
      {"vertex on a diagonal", {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}, 3},
  };
  for (const Case& c : cases) {
    const std::vector<Points> pieces = convexPieces(c.polygon.data(), c.polygon.size());
    EXPECT_EQ(pieces.size(), c.pieces) << c.title << ": " << text(pieces);
    double area = 0.0;
    for (const Points& piece : pieces) {
      EXPECT_TRUE(convexCounterClockwise(piece)) << c.title << ": " << text(pieces);
      area += twiceArea(piece);
    }
    // The coordinates are small whole numbers, so both sums come out exactly: 600 for the L (twice
    // 400 - 100) and 150 for the square with the notch (twice 100 - 25).
    EXPECT_DOUBLE_EQ(area, std::abs(twiceArea(c.polygon))) << c.title;
  }
}

// Random star-shaped (so simple) polygons in either orientation.
TEST(ConvexPieces, RandomSimplePolygons) {
  // A fixed seed, so a failing round number leads back to the same polygon on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> radius(1.0, 10.0);
  for (int round = 0; round < 300; ++round) {
    // Runs from 3 to 42 corners and starts again at round 40. With at least three evenly spaced
    // angles no gap reaches 180 degrees, which keeps the outline free of crossings whatever the
    // radii are.
    const int n = 3 + round % 40;
    Points polygon;
    for (int i = 0; i < n; ++i) {
      const double angle = 2.0 * CP_PI * i / n;
      const double r = radius(random);
      polygon.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    // Odd rounds are clockwise, so their signed area is negative; the comparison below takes its
    // absolute value because the pieces are counter-clockwise either way.
    if (round % 2 == 1) std::reverse(polygon.begin(), polygon.end());
    const std::vector<Points> pieces = convexPieces(polygon.data(), polygon.size());
    ASSERT_FALSE(pieces.empty()) << round;
    double area = 0.0;
    for (const Points& piece : pieces) {
      EXPECT_TRUE(convexCounterClockwise(piece)) << round << ": " << text(pieces);
      area += twiceArea(piece);
    }
    // These coordinates are not exact, so the tolerance scales with the polygon's own area.
    EXPECT_NEAR(area, std::abs(twiceArea(polygon)), 1e-9 * std::abs(twiceArea(polygon))) << round;
    // The same input must give the same pieces again, in the same order and with the same starting
    // vertices.
    EXPECT_EQ(text(convexPieces(polygon.data(), polygon.size())), text(pieces)) << round;
  }
}

}  // namespace
}  // namespace qh
