/*
 * Turns point lists into Chipmunk segments and polygons, appended to the caller's vector. Polygon
 * points go through convexPieces, which settles their winding, before makeConvexPolygons hands
 * them to the library. A shape the library fails to make is left out.
 */
#include "physics/shapes.h"

#include <algorithm>

namespace qh {

void makeSegmentChain(cpBody* body, const cpVect* points, std::size_t count, double radius,
                      std::vector<cpShape*>& out) {
  if (count < 2) return;
  const bool closed = points[0].x == points[count - 1].x && points[0].y == points[count - 1].y;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    cpShape* segment = cpSegmentShapeNew(body, points[i], points[i + 1], radius);
    if (segment == nullptr) continue;
    // The neighbours keep bodies from catching on the joints. In the loop A B C A, the first
    // segment gets C on both sides and the last gets B; an open chain's ends repeat their own end
    // point.
    cpVect previous = i > 0 ? points[i - 1] : (closed ? points[count - 2] : points[0]);
    cpVect next = i + 2 < count ? points[i + 2] : (closed ? points[1] : points[count - 1]);
    cpSegmentShapeSetNeighbors(segment, previous, next);
    out.push_back(segment);
  }
}

namespace {

double cross(cpVect a, cpVect b) { return a.x * b.y - a.y * b.x; }

}  // namespace

// Orientation and the triangle and convex cases; concave polygons make no
// piece yet.
std::vector<std::vector<cpVect>> convexPieces(const cpVect* points, std::size_t count) {
  std::vector<cpVect> copy(points, points + count);
  if (count < 3) return {};
  // Shoelace sum, negative for clockwise points: (0,0), (0,1), (1,1), (1,0) give -2 and are
  // reversed.
  double twiceArea = 0.0;
  for (std::size_t i = 0; i < count; ++i) twiceArea += cross(copy[i], copy[(i + 1) % count]);
  if (twiceArea < 0.0) std::reverse(copy.begin(), copy.end());
  if (count == 3) return {copy};
  for (std::size_t i = 0; i < count; ++i) {
    const cpVect previous = copy[(i + count - 1) % count];
    const cpVect current = copy[i];
    const cpVect next = copy[(i + 1) % count];
    // Negative means a right turn at current; points in line give 0 and pass.
    if (cross(cpvsub(current, previous), cpvsub(next, previous)) < 0.0) return {};
  }
  return {copy};
}

void makeConvexPolygons(cpBody* body, std::size_t count, const cpVect* points, double radius,
                        std::vector<cpShape*>& out) {
  for (const std::vector<cpVect>& piece : convexPieces(points, count)) {
    // The raw constructor builds no hull and expects counter-clockwise points.
    cpShape* polygon =
        cpPolyShapeNewRaw(body, static_cast<int>(piece.size()), piece.data(), radius);
    if (polygon != nullptr) out.push_back(polygon);
  }
}

}  // namespace qh
