#include "physics/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qh {

void makeSegmentChain(cpBody* body, const cpVect* points, std::size_t count, double radius,
                      std::vector<cpShape*>& out) {
  if (count < 2) return;
  const bool closed = points[0].x == points[count - 1].x && points[0].y == points[count - 1].y;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    cpShape* segment = cpSegmentShapeNew(body, points[i], points[i + 1], radius);
    if (segment == nullptr) continue;
    cpVect previous = i > 0 ? points[i - 1] : (closed ? points[count - 2] : points[0]);
    cpVect next = i + 2 < count ? points[i + 2] : (closed ? points[1] : points[count - 1]);
    cpSegmentShapeSetNeighbors(segment, previous, next);
    out.push_back(segment);
  }
}

namespace {

using Piece = std::vector<cpVect>;

double cross(cpVect a, cpVect b) { return a.x * b.y - a.y * b.x; }
bool samePoint(cpVect a, cpVect b) { return a.x == b.x && a.y == b.y; }

struct EarNode {
  bool active = true;
  bool convex = false;
  bool ear = false;
  cpVect point{};
  double score = 0.0;
  std::size_t prev = 0;
  std::size_t next = 0;
};

cpVect unitOrZero(cpVect v) {
  const double length = cpvlength(v);
  return length == 0.0 ? cpvzero : cpvmult(v, 1.0 / length);
}

// Every corner of a polygon already turning left (or straight) is convex only
// when the outline winds once; a pentagram turns left everywhere and twice.
bool windsOnce(const Piece& polygon) {
  const std::size_t n = polygon.size();
  double turning = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const cpVect in = cpvsub(polygon[i], polygon[(i + n - 1) % n]);
    const cpVect out = cpvsub(polygon[(i + 1) % n], polygon[i]);
    turning += std::atan2(cross(in, out), cpvdot(in, out));
  }
  return std::lround(turning / (2.0 * CP_PI)) == 1;
}

void isEarVertex(std::vector<EarNode>& nodes, std::size_t index) {
  EarNode& node = nodes[index];
  const cpVect prev = nodes[node.prev].point;
  const cpVect cur = node.point;
  const cpVect next = nodes[node.next].point;
  node.convex = cross(cpvsub(cur, prev), cpvsub(next, prev)) > 0.0;
  node.score = cpvdot(unitOrZero(cpvsub(prev, cur)), unitOrZero(cpvsub(next, cur)));
  node.ear = node.convex;
  if (!node.ear) return;
  // Every input vertex counts, clipped ones included, except copies of the
  // corner's own three points.
  for (const EarNode& other : nodes) {
    const cpVect p = other.point;
    if (samePoint(p, prev) || samePoint(p, cur) || samePoint(p, next)) continue;
    if (cross(cpvsub(p, prev), cpvsub(cur, prev)) <= 0.0 &&
        cross(cpvsub(p, cur), cpvsub(next, cur)) <= 0.0 &&
        cross(cpvsub(p, next), cpvsub(prev, next)) <= 0.0) {
      node.ear = false;
      return;
    }
  }
}

// Ear clipping, sharpest corner first; empty when no corner is an ear.
std::vector<Piece> clipEars(const Piece& polygon) {
  const std::size_t n = polygon.size();
  std::vector<EarNode> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    nodes[i].point = polygon[i];
    nodes[i].prev = (i + n - 1) % n;
    nodes[i].next = (i + 1) % n;
  }
  for (std::size_t i = 0; i < n; ++i) isEarVertex(nodes, i);
  std::vector<Piece> triangles;
  for (std::size_t round = 0; round + 3 < n; ++round) {
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i)
      if (nodes[i].active && nodes[i].ear && (best == n || nodes[i].score > nodes[best].score))
        best = i;
    if (best == n) return {};
    EarNode& ear = nodes[best];
    triangles.push_back({nodes[ear.prev].point, ear.point, nodes[ear.next].point});
    ear.active = false;
    nodes[ear.prev].next = ear.next;
    nodes[ear.next].prev = ear.prev;
    if (round + 4 < n) {
      isEarVertex(nodes, ear.prev);
      isEarVertex(nodes, ear.next);
    }
  }
  for (const EarNode& node : nodes) {
    if (!node.active) continue;
    triangles.push_back({nodes[node.prev].point, node.point, nodes[node.next].point});
    break;
  }
  return triangles;
}

// One greedy pass: each piece takes in later pieces across shared edges while
// both new corners stay convex, rescanning its edges after every merge.
void mergePieces(std::vector<Piece>& pieces) {
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    for (std::size_t k = 0; k < pieces[p].size(); ++k) {
      const Piece& P = pieces[p];
      const std::size_t m = P.size();
      const cpVect from = P[k];
      const cpVect to = P[(k + 1) % m];
      std::size_t q = p + 1;
      std::size_t l = 0;
      for (; q < pieces.size(); ++q) {
        const Piece& Q = pieces[q];
        for (l = 0; l < Q.size(); ++l)
          if (samePoint(Q[l], to) && samePoint(Q[(l + 1) % Q.size()], from)) break;
        if (l < Q.size()) break;
      }
      if (q == pieces.size()) continue;
      const Piece& Q = pieces[q];
      const std::size_t r = Q.size();
      const cpVect beforeFrom = P[(k + m - 1) % m];
      const cpVect afterTo = P[(k + 2) % m];
      if (cross(cpvsub(from, beforeFrom), cpvsub(Q[(l + 2) % r], beforeFrom)) <= 0.0 ||
          cross(cpvsub(to, Q[(l + r - 1) % r]), cpvsub(afterTo, Q[(l + r - 1) % r])) <= 0.0)
        continue;
      Piece merged;
      merged.reserve(m + r - 2);
      for (std::size_t i = 1; i < m; ++i) merged.push_back(P[(k + i) % m]);
      for (std::size_t i = 1; i < r; ++i) merged.push_back(Q[(l + i) % r]);
      pieces[p] = std::move(merged);
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(q));
      k = static_cast<std::size_t>(-1);  // the scan starts again at edge 0
    }
  }
}

}  // namespace

std::vector<std::vector<cpVect>> convexPieces(const cpVect* points, std::size_t count) {
  // Repeated points (a closing point equal to the first among them) would
  // make zero-length edges.
  Piece polygon;
  polygon.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (polygon.empty() || !samePoint(polygon.back(), points[i])) polygon.push_back(points[i]);
  while (polygon.size() > 1 && samePoint(polygon.back(), polygon.front())) polygon.pop_back();
  const std::size_t n = polygon.size();
  if (n < 3) return {};
  double twiceArea = 0.0;
  for (std::size_t i = 0; i < n; ++i) twiceArea += cross(polygon[i], polygon[(i + 1) % n]);
  if (twiceArea < 0.0) std::reverse(polygon.begin(), polygon.end());
  if (n == 3) return {polygon};
  bool convex = true;
  for (std::size_t i = 0; i < n && convex; ++i) {
    const cpVect prev = polygon[(i + n - 1) % n];
    convex = cross(cpvsub(polygon[i], prev), cpvsub(polygon[(i + 1) % n], prev)) >= 0.0;
  }
  if (convex) return windsOnce(polygon) ? std::vector<Piece>{polygon} : std::vector<Piece>{};
  std::vector<Piece> pieces = clipEars(polygon);
  mergePieces(pieces);
  return pieces;
}

void makeConvexPolygons(cpBody* body, std::size_t count, const cpVect* points, double radius,
                        std::vector<cpShape*>& out) {
  for (const std::vector<cpVect>& piece : convexPieces(points, count)) {
    cpShape* polygon =
        cpPolyShapeNewRaw(body, static_cast<int>(piece.size()), piece.data(), radius);
    if (polygon != nullptr) out.push_back(polygon);
  }
}

}  // namespace qh
