/*
 * Binds the geometry helpers to Lua: each function reads its arguments by position, calls the
 * plain C++ helper or does the small sum itself, and returns the number of results it pushed.
 * Reading goes through one shared helper, and registerGeometryApi puts the functions in place.
 */
#include "script/geometry_lua.h"

#include <cmath>

#include "script/geometry.h"

namespace qh {
namespace {

// Passing nullptr drops the success flag, so a missing or unconvertible argument simply gives 0. A
// numeric string is converted: "12" reads as 12.
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

double sumOfSquares(lua_State* L) {
  // Takes as many components as the script passes: (3, 4) gives 25, (1, 2, 2) gives 9, and no
  // arguments give 0.
  double sum = 0;
  const int count = lua_gettop(L);
  for (int index = 1; index <= count; ++index) {
    const double value = number(L, index);
    sum += value * value;
  }
  return sum;
}

int luaGetAngle(lua_State* L) {
  lua_pushnumber(L, getAngle(number(L, 1), number(L, 2)));
  return 1;
}

int luaNextPowerOf2(lua_State* L) {
  lua_pushnumber(L, nextPowerOf2(number(L, 1)));
  return 1;
}

int luaGetDistanceSqr(lua_State* L) {
  lua_pushnumber(L, sumOfSquares(L));
  return 1;
}

int luaGetDistance(lua_State* L) {
  lua_pushnumber(L, std::sqrt(sumOfSquares(L)));
  return 1;
}

int luaPointLineDistance(lua_State* L) {
  // Reading a number leaves the stack unchanged, so the order in which C++ evaluates these
  // arguments does not matter.
  lua_pushnumber(
      L, pointLineDistance(number(L, 1), number(L, 2), number(L, 3), number(L, 4), number(L, 5)));
  return 1;
}

int luaAngleDifference(lua_State* L) {
  lua_pushnumber(L, angleDifference(number(L, 1), number(L, 2)));
  return 1;
}

int luaNormalizeSignedAngle(lua_State* L) {
  lua_pushnumber(L, normalizeSignedAngle(number(L, 1)));
  return 1;
}

int luaNormalizeUnsignedAngle(lua_State* L) {
  lua_pushnumber(L, normalizeUnsignedAngle(number(L, 1)));
  return 1;
}

int luaPointIsInBox(lua_State* L) {
  lua_pushboolean(L, pointIsInBox(number(L, 1), number(L, 2), number(L, 3), number(L, 4),
                                  number(L, 5), number(L, 6)));
  return 1;
}

int luaClip(lua_State* L) {
  lua_pushnumber(L, clip(number(L, 1), number(L, 2), number(L, 3)));
  return 1;
}

int luaClipExcludeTop(lua_State* L) {
  lua_pushnumber(L, clipExcludeTop(number(L, 1), number(L, 2), number(L, 3)));
  return 1;
}

// Two results: (x, y) scaled to length 1, or the defaults (1, 0) for a vector
// too short to have a direction; given defaults replace them one by one.
int luaNormalizeVector(lua_State* L) {
  // Counted before anything is pushed. After normalizeVector(0, 0, 5) pushes its first result the
  // stack holds four values, and a later count would take that 5 for the second default as well.
  const int count = lua_gettop(L);
  const double x = number(L, 1);
  const double y = number(L, 2);
  const double lengthSqr = x * x + y * y;
  // The squared length is compared, so the root is taken only when needed. The limit equals a
  // length of 1/1024; a vector of exactly that length, or one with a NaN in it, gets the defaults.
  // (3, 4) gives 0.6 and 0.8.
  if (lengthSqr > 9.5367431640625e-07) {
    const double length = std::sqrt(lengthSqr);
    lua_pushnumber(L, x / length);
    lua_pushnumber(L, y / length);
  } else {
    lua_pushnumber(L, count >= 3 ? number(L, 3) : 1.0);
    lua_pushnumber(L, count >= 4 ? number(L, 4) : 0.0);
  }
  return 2;
}

// A Lua integer is already whole and comes back unchanged (a double could
// not hold it above 2^53).
int luaMathRound(lua_State* L) {
  if (lua_isinteger(L, 1)) {
    lua_pushinteger(L, lua_tointegerx(L, 1, nullptr));
  } else {
    // Floats and numeric strings come this way. Halves go up, not away from zero: 2.5 gives 3 and
    // -2.5 gives -2.
    lua_pushinteger(L, roundToInteger(number(L, 1)));
  }
  return 1;
}

}  // namespace

void registerGeometryApi(lua_State* L) {
  lua_register(L, "getAngle", luaGetAngle);
  lua_register(L, "nextPowerOf2", luaNextPowerOf2);
  lua_register(L, "getDistanceSqr", luaGetDistanceSqr);
  lua_register(L, "getDistance", luaGetDistance);
  lua_register(L, "pointLineDistance", luaPointLineDistance);
  lua_register(L, "angleDifference", luaAngleDifference);
  lua_register(L, "normalizeSignedAngle", luaNormalizeSignedAngle);
  lua_register(L, "normalizeUnsignedAngle", luaNormalizeUnsignedAngle);
  lua_register(L, "pointIsInBox", luaPointIsInBox);
  lua_register(L, "clip", luaClip);
  lua_register(L, "clipExcludeTop", luaClipExcludeTop);
  lua_register(L, "normalizeVector", luaNormalizeVector);
  // lua_getglobal pushes a value even when it is not a table, so the pop below runs in both cases.
  if (lua_getglobal(L, "math") == LUA_TTABLE) {
    lua_pushliteral(L, "round");
    lua_pushcfunction(L, luaMathRound);
    // Key and function sit above the table, which is therefore at -3; rawset removes both and
    // leaves the table on top.
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
}

}  // namespace qh
