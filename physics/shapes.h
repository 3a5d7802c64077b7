#pragma once

// Native shape making: segment chains and convex polygon pieces. The shapes
// are made on the body but not added to the space; the caller sets friction,
// density and user data.

#include <chipmunk/chipmunk.h>

#include <cstddef>
#include <vector>

namespace qh {

// count - 1 segments through `points` (count at least 2), each with its
// neighbouring points; a chain whose first and last points are equal is a loop.
void makeSegmentChain(cpBody* body, const cpVect* points, std::size_t count, double radius,
                      std::vector<cpShape*>& out);

// The convex pieces of a polygon, counter-clockwise, in the order their shapes
// are made. Empty when the polygon cannot be split.
std::vector<std::vector<cpVect>> convexPieces(const cpVect* points, std::size_t count);

// One polygon shape per convex piece (radius rounds the corners).
void makeConvexPolygons(cpBody* body, std::size_t count, const cpVect* points, double radius,
                        std::vector<cpShape*>& out);

}  // namespace qh
