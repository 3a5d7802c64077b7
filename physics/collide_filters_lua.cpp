/*
 * Converts shape filters between Lua values and the simulation library's struct. Whole filters
 * come in through readFilter and go out through pushFilterOf, which folds the two extreme filters
 * into plain numbers. The setters for a single part share setFilterPart, which reads the shape's
 * filter, changes one member and writes it back. Text is resolved in process-wide name maps, so
 * even testing two filters can register new collide types.
 */
#include "physics/collide_filters_lua.h"

#include <cstddef>
#include <string_view>

#include "physics/collide_filters.h"
#include "physics/physics_records.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// The value of kAllCollideBits. A double holds it exactly, so readFilter can compare with ==.
constexpr double kAllAsNumber = 4294967295.0;

// The view points into Lua's own string, so it must be used while the value is still on the stack.
// A number in the slot is turned into a string in place.
std::string_view stringAt(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

std::uint32_t integerBitsAt(lua_State* L, int index) {
  return static_cast<std::uint32_t>(lua_tointegerx(L, index, nullptr));
}

std::uint32_t fieldBits(lua_State* L, int index, const char* key, std::size_t length) {
  if (!getOptionalField(L, key, length, index)) return 0;
  const std::uint32_t bits = collideTypeBitsAt(L, -1);
  lua_pop(L, 1);
  return bits;
}

void pushFilterOf(lua_State* L, std::uint32_t categories, std::uint32_t mask, std::int64_t group) {
  // A plain number cannot carry a group, so both short forms need group 0: all bits with group 3
  // becomes a table. readFilter turns either number back into the same filter.
  if (categories == kAllCollideBits && mask == kAllCollideBits && group == 0) {
    lua_pushnumber(L, kAllAsNumber);
  } else if (categories == 0 && mask == 0 && group == 0) {
    lua_pushnumber(L, 0.0);
  } else {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, categories);
    lua_setfield(L, -2, "collideType");
    lua_pushnumber(L, mask);
    lua_setfield(L, -2, "collideWith");
    lua_pushinteger(L, group);
    lua_setfield(L, -2, "collideName");
  }
}

int getFilter(lua_State* L) {
  pushFilter(L, cpShapeGetFilter(shapeValue(L)));
  return 1;
}

int setFilter(lua_State* L) {
  cpShape* shape = shapeValue(L);
  cpShapeSetFilter(shape, readFilter(L, 2));
  return 0;
}

// Sets one part of the shape's filter from argument 2, keeping the others.
template <class Part>
int setFilterPart(lua_State* L, Part part) {
  cpShape* shape = shapeValue(L);
  cpShapeFilter filter = cpShapeGetFilter(shape);
  part(filter);
  cpShapeSetFilter(shape, filter);
  return 0;
}

int setCollideType(lua_State* L) {
  return setFilterPart(L, [L](cpShapeFilter& f) { f.categories = collideTypeBitsAt(L, 2); });
}

int setCollideWith(lua_State* L) {
  return setFilterPart(L, [L](cpShapeFilter& f) { f.mask = collideTypeBitsAt(L, 2); });
}

int setCollideName(lua_State* L) {
  return setFilterPart(L, [L](cpShapeFilter& f) {
    const bool named = lua_type(L, 2) == LUA_TSTRING;
    // A string is a name even when it looks numeric: "7" gets a number from the counter, while the
    // number 7 is the group itself. Anything that does not convert gives 0, which means no group.
    const std::int64_t group =
        named ? collideNameGroup(stringAt(L, 2)) : lua_tointegerx(L, 2, nullptr);
    f.group = static_cast<cpGroup>(group);
  });
}

}  // namespace

std::uint32_t collideTypeBitsAt(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return collideTypeBits(stringAt(L, index));
  return integerBitsAt(L, index);
}

cpShapeFilter readFilter(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TNUMBER) {
    if (lua_tonumberx(L, index, nullptr) == kAllAsNumber) return CP_SHAPE_FILTER_ALL;
    return CP_SHAPE_FILTER_NONE;
  }
  if (!lua_istable(L, index)) return CP_SHAPE_FILTER_NONE;
  cpShapeFilter filter = CP_SHAPE_FILTER_NONE;
  filter.categories = fieldBits(L, index, "collideType", 11);
  filter.mask = fieldBits(L, index, "collideWith", 11);
  if (getOptionalField(L, "collideName", 11, index)) {
    filter.group = static_cast<cpGroup>(lua_tointegerx(L, -1, nullptr));
    lua_pop(L, 1);
  }
  return filter;
}

void pushFilter(lua_State* L, const cpShapeFilter& filter) {
  pushFilterOf(L, filter.categories, filter.mask, static_cast<std::int64_t>(filter.group));
}

int luaMakeFilter(lua_State* L) {
  const std::uint32_t categories = collideTypeBitsAt(L, 1);
  const std::uint32_t mask = collideTypeBitsAt(L, 2);
  std::int64_t group = 0;
  // The name is read as text here, so a number 7 is looked up as the name "7".
  if (lua_gettop(L) == 3) group = collideNameGroup(stringAt(L, 3));
  pushFilterOf(L, categories, mask, group);
  return 1;
}

int luaWouldCollide(lua_State* L) {
  const cpShapeFilter a = readFilter(L, 1);
  const cpShapeFilter b = readFilter(L, 2);
  lua_pushboolean(L, wouldCollide(a, b));
  return 1;
}

void addShapeFilterProperties(ClassShell& shell) {
  shell.addProperty("filter", getFilter, setFilter);
  // These three have no getter; scripts read the parts back through filter.
  shell.addProperty("collideType", nullptr, setCollideType);
  shell.addProperty("collideWith", nullptr, setCollideWith);
  shell.addProperty("collideName", nullptr, setCollideName);
}

}  // namespace qh
