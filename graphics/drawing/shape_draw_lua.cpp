/*
 * Exposes circles, ellipses, rectangles, points and polygons to Lua as global functions. The
 * circle to point bindings run through drawBinding, which hands them a target, and end in
 * emitCircle, emitBlitRectangle or drawSharedMesh. The polygon bindings run through guardBinding
 * instead, check their tables and draw on currentTarget, switching its topology for that one draw
 * and putting it back. Polygon floats are written into arena memory after the draw is recorded,
 * which works because the GPU reads them only once the pass has ended.
 */
#include "graphics/drawing/shape_draw_lua.h"

#include <lauxlib.h>

#include <cstddef>
#include <limits>

#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_geometry.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"

namespace qh {
namespace {

// The polygon table at `index`: a table without a metatable; its raw length.
std::size_t checkShapeTable(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) raiseLuaError(L, "bad shape");
  // lua_getmetatable pushes nothing when there is no metatable, so the stack stays level on the
  // path that goes on. With metatables refused, the raw length and raw reads used here agree with
  // what the script itself sees in the table.
  if (lua_getmetatable(L, index)) raiseLuaError(L, "bad shape");
  return static_cast<std::size_t>(lua_rawlen(L, index));
}

// The topology of this one draw: separate triangles or lines when the
// table's "disconnected" is true.
std::int32_t shapeTopology(lua_State* L, std::int32_t current) {
  lua_pushliteral(L, "disconnected");
  // The lookup is fixed to argument 1, so the polygon table must be the binding's first argument.
  // Being raw, it runs no script code.
  lua_rawget(L, 1);
  // Lua truth applies: nil and false leave the topology alone, while any other value, even 0,
  // separates the primitives.
  const bool disconnected = lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (!disconnected) return current;
  if (current == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP) return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  if (current == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP) return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  return current;
}

// Elements 1 to `count` of the table at `index` as floats; 0 for what is no
// number.
void readFloats(lua_State* L, int index, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, index, static_cast<lua_Integer>(i + 1));
    // Numeric strings convert as well. A failed conversion gives 0 instead of an error, so every
    // one of the `count` floats gets written.
    out[i] = static_cast<float>(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
  }
}

// The vertex count of a polygon table, or false when it exceeds a draw's.
bool vertexCountOf(std::size_t length, std::uint32_t& count) {
  // Two numbers make one vertex, so a length of 6 gives 3. The check comes before the cast, which
  // would otherwise wrap a huge length to a small count.
  if (length / 2 > std::numeric_limits<std::uint32_t>::max()) return false;
  count = static_cast<std::uint32_t>(length / 2);
  return true;
}

void circle(RenderTarget& target, std::uint32_t segments, double radius, std::uint32_t instances) {
  target.emitCircle(segments, radius, instances);
}

// Draws a unit circle under a transform scaled by the two radii. The segment count is taken from
// rx and ry, because the radius of 1 passed on says nothing about the final size. The push and pop
// keep the scale from reaching later draws.
void ellipse(RenderTarget& target, double rx, double ry, std::uint32_t instances) {
  target.pushTransform();
  target.scale(rx, ry);
  target.emitCircle(ellipseSegments(rx, ry), 1.0, instances);
  target.popTransform();
}

void rectangle(RenderTarget& target, double x, double y, double w, double h,
               std::uint32_t instances) {
  drawTranslated(target, x, y, [&] {
    // Scaling after the translation leaves the position alone: with x = 10 and w = 30 the offset
    // stays 10, not 300.
    target.scale(w, h);
    if (target.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP) {
      // A line strip needs 5 vertices to draw 4 edges; the filled quad needs 4.
      target.drawSharedMesh(quadOutlineMesh, 5, instances);
    } else {
      target.drawSharedMesh(unitQuadMesh, 4, instances);
    }
  });
}

// Draws a single vertex of the shared quad, so a point takes no vertex arena memory.
void point(RenderTarget& target, double x, double y, std::uint32_t instances) {
  drawTranslated(target, x, y, [&] { target.drawSharedMesh(unitQuadMesh, 1, instances); });
}

int luaDrawCircle(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    circle(t, circleSegments(r), r, 1);
  });
}

int luaDrawCircleMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    std::uint32_t count = 0;
    // A negative count skips the draw, while 0 still goes through as a draw of no instances.
    if (readInstanceCount(L, 2, count)) circle(t, circleSegments(r), r, count);
  });
}

int luaDrawCircleAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    drawTranslated(t, numberAt(L, 2), numberAt(L, 3), [&] { circle(t, circleSegments(r), r, 1); });
  });
}

int luaDrawSmartCircle(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    // The count depends on the current transform as well as the radius, whereas drawCircle looks
    // at the radius alone.
    circle(t, smartCircleSegments(r, t.topTransform()), r, 1);
  });
}

int luaDrawSmartCircleMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    std::uint32_t count = 0;
    if (readInstanceCount(L, 2, count))
      circle(t, smartCircleSegments(r, t.topTransform()), r, count);
  });
}

int luaDrawSmartCircleAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double r = numberAt(L, 1);
    // The count comes from the transform before the translation.
    const std::uint32_t segments = smartCircleSegments(r, t.topTransform());
    drawTranslated(t, numberAt(L, 2), numberAt(L, 3), [&] { circle(t, segments, r, 1); });
  });
}

int luaDrawEllipse(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) { ellipse(t, numberAt(L, 1), numberAt(L, 2), 1); });
}

int luaDrawEllipseMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    std::uint32_t count = 0;
    if (readInstanceCount(L, 3, count)) ellipse(t, numberAt(L, 1), numberAt(L, 2), count);
  });
}

int luaDrawEllipseAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const double rx = numberAt(L, 1), ry = numberAt(L, 2);
    drawTranslated(t, numberAt(L, 3), numberAt(L, 4), [&] { ellipse(t, rx, ry, 1); });
  });
}

int luaDrawRectangle(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    rectangle(t, numberAt(L, 1), numberAt(L, 2), numberAt(L, 3), numberAt(L, 4), 1);
  });
}

int luaDrawRectangleMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    std::uint32_t count = 0;
    if (readInstanceCount(L, 5, count))
      rectangle(t, numberAt(L, 1), numberAt(L, 2), numberAt(L, 3), numberAt(L, 4), count);
  });
}

int luaBlitRectangle(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    // The four numbers are two opposite corners in target pixels, not a position and a size as in
    // drawRectangle.
    t.emitBlitRectangle(numberAt(L, 1), numberAt(L, 2), numberAt(L, 3), numberAt(L, 4), 1);
  });
}

int luaBlitRectangleMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    std::uint32_t count = 0;
    if (readInstanceCount(L, 5, count))
      t.emitBlitRectangle(numberAt(L, 1), numberAt(L, 2), numberAt(L, 3), numberAt(L, 4), count);
  });
}

int luaDrawPoint(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) { point(t, numberAt(L, 1), numberAt(L, 2), 1); });
}

int luaDrawPointMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    std::uint32_t count = 0;
    if (readInstanceCount(L, 3, count)) point(t, numberAt(L, 1), numberAt(L, 2), count);
  });
}

int luaDrawShape(lua_State* L) {
  return guardBinding(L, [L] {
    drawShapeFromTable(L, 1);
    return 0;
  });
}

int luaDrawShapeMany(lua_State* L) {
  return guardBinding(L, [L] {
    std::uint32_t count = 0;
    const bool draws = readInstanceCount(L, 2, count);
    checkShapeTable(L, 1);  // the table is checked whatever the count
    if (draws) drawShapeFromTable(L, count);
    return 0;
  });
}

int luaDrawTexturedShape(lua_State* L) {
  return guardBinding(L, [L] {
    drawTexturedShapeFromTables(L, 1);
    return 0;
  });
}

int luaDrawTexturedShapeMany(lua_State* L) {
  return guardBinding(L, [L] {
    std::uint32_t count = 0;
    const bool draws = readInstanceCount(L, 3, count);
    const std::size_t length = checkShapeTable(L, 1);
    // Repeats the checks of drawTexturedShapeFromTables, which does not run for a negative count,
    // so mismatched tables raise an error even when nothing is drawn.
    if (length % 2 != 0 || checkShapeTable(L, 2) != length) raiseLuaError(L, "bad shape");
    if (draws) drawTexturedShapeFromTables(L, count);
    return 0;
  });
}

}  // namespace

// Reads an instance count, answering false with `count` untouched for a negative one. A value that
// does not convert to an integer reads as 0 and is accepted. Counts above 2147483647 are clamped
// to it.
bool readInstanceCount(lua_State* L, int index, std::uint32_t& count) {
  const lua_Integer value = lua_tointegerx(L, index, nullptr);
  if (value < 0) return false;
  constexpr lua_Integer kMax = std::numeric_limits<std::int32_t>::max();
  count = static_cast<std::uint32_t>(value > kMax ? kMax : value);
  return true;
}

void drawShapeFromTable(lua_State* L, std::uint32_t instances) {
  const std::size_t length = checkShapeTable(L, 1);
  // Errors are raised before the target is touched, so a bad table cannot leave a changed topology
  // behind.
  if (length % 2 != 0) raiseLuaError(L, "bad shape");
  RenderTarget& target = *currentTarget;
  std::uint32_t vertexCount = 0;
  if (!vertexCountOf(length, vertexCount)) return;
  const std::int32_t remembered = target.topology;
  target.topology = shapeTopology(L, remembered);
  if (vertexCount == 0) {
    // Still a draw, of no vertices: the shared quad stands in as its stream.
    target.drawSharedMesh(unitQuadMesh, 0, instances);
    target.topology = remembered;
    return;
  }
  float* vertices = target.drawVertexArray(vertexCount, instances);
  // The draw has already been recorded with the temporary topology, so it can be restored before
  // the vertices are filled in. A null pointer means nothing was drawn and there is nothing to
  // fill.
  target.topology = remembered;
  if (vertices) readFloats(L, 1, length, vertices);
}

void drawTexturedShapeFromTables(lua_State* L, std::uint32_t instances) {
  const std::size_t length = checkShapeTable(L, 1);
  if (length % 2 != 0 || checkShapeTable(L, 2) != length) raiseLuaError(L, "bad shape");
  RenderTarget& target = *currentTarget;
  std::uint32_t vertexCount = 0;
  // The allocation below dereferences the target's frame and context, so a target that is not
  // recording has to leave here.
  if (!vertexCountOf(length, vertexCount) || !target.recording() || !target.topMaterial()) return;
  const std::int32_t remembered = target.topology;
  target.topology = shapeTopology(L, remembered);
  // An empty shape is still a draw, of no vertices, with the shared quad
  // standing in as both its streams.
  VertexBinding positions = unitQuadMesh;
  VertexBinding coordinates = unitQuadMesh;
  // Each stream takes 8 bytes per vertex, two floats. For 3 vertices that is 24 bytes, so 48 are
  // allocated and the coordinates start 24 bytes after the positions. The 64-bit product cannot
  // overflow for any 32-bit vertex count.
  const std::uint64_t half = std::uint64_t{vertexCount} * 8;
  std::uint8_t* memory = nullptr;
  if (vertexCount > 0) {
    memory = target.frame->vertices.allocate(*target.context, 2 * half, positions);
    coordinates = {positions.buffer, positions.offset + half};
  }
  const bool drawn = (memory || vertexCount == 0) &&
                     target.bindVertexStreams(nullptr, positions, coordinates) == kStreamsBound &&
                     target.draw(vertexCount, instances);
  target.topology = remembered;
  if (!drawn || !memory) return;
  auto* floats = reinterpret_cast<float*>(memory);
  readFloats(L, 1, length, floats);
  // `length` counts floats, so this lands on the second half: 6 floats are the same 24 bytes as in
  // the example above.
  readFloats(L, 2, length, floats + length);
}

// Sets each binding as a global of this Lua state, replacing any global that already has the name.
void registerShapeDrawApi(lua_State* L) {
  lua_register(L, "drawCircle", luaDrawCircle);
  lua_register(L, "drawCircleMany", luaDrawCircleMany);
  lua_register(L, "drawCircleAt", luaDrawCircleAt);
  lua_register(L, "drawSmartCircle", luaDrawSmartCircle);
  lua_register(L, "drawSmartCircleMany", luaDrawSmartCircleMany);
  lua_register(L, "drawSmartCircleAt", luaDrawSmartCircleAt);
  lua_register(L, "drawEllipse", luaDrawEllipse);
  lua_register(L, "drawEllipseMany", luaDrawEllipseMany);
  lua_register(L, "drawEllipseAt", luaDrawEllipseAt);
  lua_register(L, "drawRectangle", luaDrawRectangle);
  lua_register(L, "drawRectangleMany", luaDrawRectangleMany);
  lua_register(L, "blitRectangle", luaBlitRectangle);
  lua_register(L, "blitRectangleMany", luaBlitRectangleMany);
  lua_register(L, "drawPoint", luaDrawPoint);
  lua_register(L, "drawPointMany", luaDrawPointMany);
  lua_register(L, "drawShape", luaDrawShape);
  lua_register(L, "drawShapeMany", luaDrawShapeMany);
  lua_register(L, "drawTexturedShape", luaDrawTexturedShape);
  lua_register(L, "drawTexturedShapeMany", luaDrawTexturedShapeMany);
}

}  // namespace qh
