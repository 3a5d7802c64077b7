/*
 * Draws the physics space as lines. drawPhysicsLines has collectPhysicsLines run the library's
 * debug draw, whose callbacks here break shapes and links into segments and sort them by colour
 * alpha into a solid and a faint list. The faint list is recorded first, under a dye scaled to a
 * quarter, then the solid one under the target's own dye. The lists belong to the caller and are
 * refilled at each collection.
 */
#include "physics/debug_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "graphics/drawing/render_target.h"

namespace qh {
namespace {

constexpr cpSpaceDebugColor kSolid = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr cpSpaceDebugColor kSensor = {0.25f, 0.25f, 0.25f, 0.25f};
constexpr cpSpaceDebugColor kLink = {0.75f, 0.75f, 0.75f, 0.75f};
constexpr cpSpaceDebugColor kCollisionPoint = {0.5f, 0.5f, 0.5f, 0.5f};
constexpr int kMostRimLines = 100;

std::vector<PhysicsLine>& listFor(cpDataPointer data, cpSpaceDebugColor colour) {
  auto& lists = *static_cast<PhysicsLineLists*>(data);
  return colour.a == 1.0f || std::isnan(colour.a) ? lists.solid : lists.faint;
}

void append(std::vector<PhysicsLine>& list, cpVect a, cpVect b) {
  list.push_back({static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                  static_cast<float>(b.y)});
}

// The library draws dots at the anchors of links, so it needs a function to call even though dots
// leave no lines.
void drawNoDot(cpFloat, cpVect, cpSpaceDebugColor, cpDataPointer) {}

cpSpaceDebugColor shapeColour(cpShape* shape, cpDataPointer) {
  return cpShapeGetSensor(shape) ? kSensor : kSolid;
}

}  // namespace

void debugDrawCircle(cpVect centre, cpFloat angle, cpFloat radius, cpSpaceDebugColor,
                     cpSpaceDebugColor fill, cpDataPointer data) {
  // Larger circles get more corners: radius 10 gives floor(31.4) = 31, and from about 32 on the
  // count stays at 100. A radius below about 0.95 gives fewer than 3 and draws nothing; the
  // negated test also stops NaN before the cast to int.
  const double corners = std::floor(std::abs(radius) * CP_PI);
  if (!(corners >= 3.0)) return;
  const int n = corners > kMostRimLines ? kMostRimLines : static_cast<int>(corners);
  std::vector<PhysicsLine>& list = listFor(data, fill);
  // One sine and cosine serve the whole rim, as each corner is the previous offset turned by the
  // same step.
  const double step = 2.0 * CP_PI / n;
  const double c = std::cos(step);
  const double s = std::sin(step);
  const float x0 = static_cast<float>(radius * std::cos(angle));
  const float y0 = static_cast<float>(radius * std::sin(angle));
  float x = x0;
  float y = y0;
  for (int i = 0; i < n; ++i) {
    const auto nx = static_cast<float>(c * x - s * y);
    const auto ny = static_cast<float>(s * x + c * y);
    append(list, cpv(centre.x + x, centre.y + y), cpv(centre.x + nx, centre.y + ny));
    x = nx;
    y = ny;
  }
  // Two diameters, along the angle and at right angles to it, make the rotation visible.
  append(list, cpv(centre.x - x0, centre.y - y0), cpv(centre.x + x0, centre.y + y0));
  append(list, cpv(centre.x - y0, centre.y + x0), cpv(centre.x + y0, centre.y - x0));
}

void debugDrawSegment(cpVect a, cpVect b, cpSpaceDebugColor colour, cpDataPointer data) {
  append(listFor(data, colour), a, b);
}

void debugDrawFatSegment(cpVect a, cpVect b, cpFloat radius, cpSpaceDebugColor outline,
                         cpSpaceDebugColor fill, cpDataPointer data) {
  std::vector<PhysicsLine>& list = listFor(data, fill);
  if (!(radius > static_cast<double>(0.51f))) {
    append(list, a, b);
    return;
  }
  const cpVect d = cpvsub(b, a);
  // The tiny addend keeps the division finite when both ends coincide: u and side are then zero
  // and the end circles alone show the shape.
  const cpVect u = cpvmult(d, 1.0 / (cpvlength(d) + 0x1p-1022));
  // For a = (0, 0), b = (10, 0) and radius 2, side is (0, 2), so the edges run at y = 2 and y =
  // -2.
  const cpVect side = cpv(-radius * u.y, radius * u.x);
  append(list, cpvadd(a, side), cpvadd(b, side));
  append(list, cpvsub(a, side), cpvsub(b, side));
  debugDrawCircle(a, 0.0, radius, outline, fill, data);
  debugDrawCircle(b, 0.0, radius, outline, fill, data);
}

void debugDrawPolygon(int count, const cpVect* vertices, cpFloat, cpSpaceDebugColor,
                      cpSpaceDebugColor fill, cpDataPointer data) {
  if (count < 1) return;
  std::vector<PhysicsLine>& list = listFor(data, fill);
  // The closing edge comes first; a single vertex gives one line of zero length.
  append(list, vertices[count - 1], vertices[0]);
  for (int i = 0; i + 1 < count; ++i) append(list, vertices[i], vertices[i + 1]);
}

void collectPhysicsLines(cpSpace* space, PhysicsLineLists& lists) {
  // Cleared before the null check, so a null space leaves both lists empty.
  lists.clear();
  cpSpaceDebugDrawOptions options = {};
  options.drawCircle = debugDrawCircle;
  options.drawSegment = debugDrawSegment;
  options.drawFatSegment = debugDrawFatSegment;
  options.drawPolygon = debugDrawPolygon;
  options.drawDot = drawNoDot;
  options.flags = static_cast<cpSpaceDebugDrawFlags>(CP_SPACE_DEBUG_DRAW_SHAPES |
                                                     CP_SPACE_DEBUG_DRAW_CONSTRAINTS);
  options.shapeOutlineColor = kSolid;
  options.colorForShape = shapeColour;
  options.constraintColor = kLink;
  options.collisionPointColor = kCollisionPoint;
  options.data = &lists;
  if (space != nullptr) cpSpaceDebugDraw(space, &options);
}

namespace {

// Records one draw of the lines as a line list; their vertices are copied
// in after the draw was recorded (the GPU reads them once the pass ends).
// Runs `afterRecording` between the two, drawn or not.
template <class AfterRecording>
void drawLineList(RenderTarget& target, const std::vector<PhysicsLine>& lines,
                  AfterRecording&& afterRecording) {
  float* vertices = nullptr;
  // A draw counts its vertices in 32 bits.
  if (lines.size() <= std::numeric_limits<std::uint32_t>::max() / 2) {
    vertices = target.drawVertexArray(static_cast<std::uint32_t>(lines.size() * 2), 1);
  }
  afterRecording();
  // The bytes are copied unconverted, so a PhysicsLine has to stay two packed x, y pairs, one for
  // each of its two vertices.
  if (vertices) std::memcpy(vertices, lines.data(), lines.size() * sizeof(PhysicsLine));
}

}  // namespace

void drawPhysicsLines(cpSpace* space, RenderTarget& target, PhysicsLineLists& lists) {
  // Acts only on a target set to line strips, because that is the topology put back at the end.
  // The segments are not connected, hence the list topology in between.
  if (target.topology != VK_PRIMITIVE_TOPOLOGY_LINE_STRIP) return;
  target.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  collectPhysicsLines(space, lists);
  if (!lists.faint.empty()) {
    Dye quarter = target.dyes.empty() ? Dye{} : target.dyes.back();
    for (float& element : quarter.rows) element *= 0.25f;
    target.dyes.push_back(quarter);
    // Marked here and again after the pop, since the top dye changes both times.
    target.dyeDirty = 1;
    drawLineList(target, lists.faint, [&] {
      if (target.dyes.size() > 1) target.dyes.pop_back();
      target.dyeDirty = 1;
    });
  }
  if (!lists.solid.empty()) drawLineList(target, lists.solid, [] {});
  target.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
}

}  // namespace qh
