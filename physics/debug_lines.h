#pragma once

// The space's shapes and links as debug lines, in two lists: lines drawn in a
// colour of alpha 1 (solid shapes) and the others (sensors and links), which
// the drawing shows at a quarter of the brightness, on a render target.

#include <chipmunk/chipmunk.h>

#include <vector>

namespace qh {

struct RenderTarget;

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

// Draws the space's lines on `target` as line lists, when its Material
// draws line strips (otherwise nothing): the faint list under the top Dye
// with its four matrix rows times 0.25, then the solid list under the top
// Dye itself; the target's topology is a line strip again afterwards.
// `lists` is the caller's, kept between calls so the storage is reused.
void drawPhysicsLines(cpSpace* space, RenderTarget& target, PhysicsLineLists& lists);

// The library's draw callbacks; `data` is the PhysicsLineLists.
void debugDrawCircle(cpVect centre, cpFloat angle, cpFloat radius, cpSpaceDebugColor outline,
                     cpSpaceDebugColor fill, cpDataPointer data);
void debugDrawSegment(cpVect a, cpVect b, cpSpaceDebugColor colour, cpDataPointer data);
void debugDrawFatSegment(cpVect a, cpVect b, cpFloat radius, cpSpaceDebugColor outline,
                         cpSpaceDebugColor fill, cpDataPointer data);
void debugDrawPolygon(int count, const cpVect* vertices, cpFloat radius, cpSpaceDebugColor outline,
                      cpSpaceDebugColor fill, cpDataPointer data);

}  // namespace qh
