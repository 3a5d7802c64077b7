#include "physics/queries_lua.h"

#include <lauxlib.h>

#include "physics/collide_filters_lua.h"
#include "physics/physics_records.h"
#include "physics/physics_space.h"
#include "physics/space_guard.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

struct QueryContext {
  lua_State* L;
  cpVect from;
  int callbackIndex;  // the callback and its argument just above it
  bool stop;
};

// A query issued between a move and the next step sees the moved shapes;
// inside a step or another query the list waits.
void prepareQuery() {
  if (!spaceIsLocked()) reindexMovedBodies();
}

// In a protected call: 1 context, 2 shape, 3-4 point, 5-6 normal, 7 fraction
// (nil for a box query), 8 callback, 9 argument.
int reportHit(lua_State* L) {
  auto* context = static_cast<QueryContext*>(lua_touserdata(L, 1));
  auto* shape = static_cast<cpShape*>(lua_touserdata(L, 2));
  lua_pushvalue(L, 8);
  lua_pushvalue(L, 9);
  const ShapeRecord* record = shapeRecordOf(shape);
  if (lua_isnil(L, 7)) {
    pushReference(L, record == nullptr ? 0 : record->objectRef);
  } else {
    const double fraction = lua_tonumberx(L, 7, nullptr);
    lua_createtable(L, 0, 4);
    pushReference(L, record == nullptr ? 0 : record->objectRef);
    lua_setfield(L, -2, "shape");
    // A segment starting inside the shape reports its start.
    if (fraction == 0.0)
      pushVector(L, context->from.x, context->from.y);
    else
      pushVector(L, lua_tonumberx(L, 3, nullptr), lua_tonumberx(L, 4, nullptr));
    lua_setfield(L, -2, "point");
    pushVector(L, lua_tonumberx(L, 5, nullptr), lua_tonumberx(L, 6, nullptr));
    lua_setfield(L, -2, "normal");
    lua_pushnumber(L, fraction);
    lua_setfield(L, -2, "fraction");
  }
  lua_call(L, 2, 1);
  context->stop = lua_toboolean(L, -1);
  return 0;
}

// Library callback: nothing here may raise, so the script runs in a protected
// call whose error is a WARNING.
void callForHit(QueryContext* context, cpShape* shape, cpVect point, cpVect normal,
                const double* fraction) {
  lua_State* L = context->L;
  if (context->stop || !lua_checkstack(L, 10)) return;
  lua_pushcfunction(L, reportHit);
  lua_pushlightuserdata(L, context);
  lua_pushlightuserdata(L, shape);
  lua_pushnumber(L, point.x);
  lua_pushnumber(L, point.y);
  lua_pushnumber(L, normal.x);
  lua_pushnumber(L, normal.y);
  if (fraction != nullptr)
    lua_pushnumber(L, *fraction);
  else
    lua_pushnil(L);
  lua_pushvalue(L, context->callbackIndex);
  lua_pushvalue(L, context->callbackIndex + 1);
  pcallWarn(L, 9, 0);
}

void raycastHit(cpShape* shape, cpVect point, cpVect normal, cpFloat fraction, void* data) {
  callForHit(static_cast<QueryContext*>(data), shape, point, normal, &fraction);
}

void aabbCastHit(cpShape* shape, void* data) {
  callForHit(static_cast<QueryContext*>(data), shape, cpvzero, cpvzero, nullptr);
}

}  // namespace

int luaRaycast(lua_State* L) {
  lua_settop(L, 6);
  cpVect from;
  cpVect to;
  readVector(L, 1, &from.x, &from.y);
  readVector(L, 2, &to.x, &to.y);
  const double radius = numberAt(L, 3);
  const cpShapeFilter filter = readFilter(L, 4);
  if (physicsSpace == nullptr || !acceptFinite(from.x, "from") || !acceptFinite(from.y, "from") ||
      !acceptFinite(to.x, "to") || !acceptFinite(to.y, "to") ||
      !acceptFiniteNonNegative(radius, "radius"))
    return 0;
  prepareQuery();
  QueryContext context{L, from, 5, false};
  SpaceCallScope query(L);
  cpSpaceSegmentQuery(physicsSpace, from, to, radius, filter, raycastHit, &context);
  return 0;
}

int luaAabbCast(lua_State* L) {
  lua_settop(L, 7);
  const double x1 = numberAt(L, 1);
  const double y1 = numberAt(L, 2);
  const double x2 = numberAt(L, 3);
  const double y2 = numberAt(L, 4);
  const cpShapeFilter filter = readFilter(L, 5);
  if (physicsSpace == nullptr) return 0;
  // With a NaN coordinate the first one is the minimum.
  const bool swapX = x2 < x1;
  const bool swapY = y2 < y1;
  const cpBB box = cpBBNew(swapX ? x2 : x1, swapY ? y2 : y1, swapX ? x1 : x2, swapY ? y1 : y2);
  prepareQuery();
  QueryContext context{L, cpvzero, 6, false};
  SpaceCallScope query(L);
  cpSpaceBBQuery(physicsSpace, box, filter, aabbCastHit, &context);
  return 0;
}

}  // namespace qh
