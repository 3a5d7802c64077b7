#pragma once

// The space's shapes and links as debug lines, in two lists: lines drawn in a
// colour of alpha 1 (solid shapes) and the others (sensors and links), which
// the drawing shows at a quarter of the brightness. The line lists are what
// drawPhysicsLines hands to the current render target.

#include <chipmunk/chipmunk.h>

#include <vector>

namespace qh {

struct PhysicsLine {
  float x1, y1, x2, y2;
};

struct PhysicsLineLists {
  std::vector<PhysicsLine> solid;  // colour alpha exactly 1 (a NaN alpha counts as 1)
  std::vector<PhysicsLine> faint;  // every other colour
  void clear() {
    solid.clear();
    faint.clear();
  }
};

// Empties the lists (keeping their storage) and fills them from the space.
void collectPhysicsLines(cpSpace* space, PhysicsLineLists& lists);

// The library's draw callbacks; `data` is the PhysicsLineLists.
void debugDrawCircle(cpVect centre, cpFloat angle, cpFloat radius, cpSpaceDebugColor outline,
                     cpSpaceDebugColor fill, cpDataPointer data);
void debugDrawSegment(cpVect a, cpVect b, cpSpaceDebugColor colour, cpDataPointer data);
void debugDrawFatSegment(cpVect a, cpVect b, cpFloat radius, cpSpaceDebugColor outline,
                         cpSpaceDebugColor fill, cpDataPointer data);
void debugDrawPolygon(int count, const cpVect* vertices, cpFloat radius, cpSpaceDebugColor outline,
                      cpSpaceDebugColor fill, cpDataPointer data);

}  // namespace qh
