/*
 * Lets scripts detect which input a user moves. Starting replaces all baselines, checking lists
 * what has moved since and may be repeated, and ending drops the baselines, after which a check
 * returns an empty table.
 */
#include "input/input_sense_lua.h"

#include <string_view>
#include <vector>

#include "input/input_lua_args.h"
#include "input/input_queries.h"
#include "input/input_sense.h"
#include "input/input_sources.h"
#include "script/lua_environment.h"

namespace qh {

static void senseOrRaise(lua_State* L, lua_Integer id) {
  const auto sourceId = static_cast<std::int32_t>(id);
  // The comparison catches ids that do not fit 32 bits: 4294967296 would narrow to 0 and otherwise
  // pass as source 0.
  if (id != sourceId || !takeSenseBaseline(sourceId)) raiseLuaError(L, "invalid input source");
}

int luaStartNewInputSense(lua_State* L) {
  // Cleared before the argument is looked at, so a call that raises has already discarded the
  // previous baselines.
  senseBaselines.clear();
  const int type = lua_type(L, 1);
  if (type == LUA_TNONE || type == LUA_TNIL) {
    for (std::int32_t id : listSourceIds()) takeSenseBaseline(id);
  } else if (type == LUA_TNUMBER) {
    senseOrRaise(L, integerArgument(L, 1));
  } else if (type == LUA_TTABLE && !lua_getmetatable(L, 1)) {
    // Only a table without a metatable gets here; others raise below. The nil pushed next starts
    // the traversal.
    lua_settop(L, 1);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
      senseOrRaise(L, integerArgument(L, -1));
      // Removes the value but leaves the key, which lua_next needs to continue.
      lua_pop(L, 1);
    }
  } else {
    raiseLuaError(L, "invalid input source");
  }
  return 0;
}

int luaCheckNewInputSense(lua_State* L) {
  int isNumber = 0;
  double threshold = lua_tonumberx(L, 1, &isNumber);
  // Without a numeric threshold, inputs that have not moved are listed too.
  if (!isNumber) threshold = 0;
  const std::vector<SenseCandidate> moved = movedInputs(threshold);
  lua_createtable(L, static_cast<int>(moved.size()), 0);
  lua_Integer position = 1;
  for (const SenseCandidate& candidate : moved) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, static_cast<double>(candidate.sourceId));
    lua_setfield(L, -2, "source");
    const std::string_view name = inputNameAt(static_cast<std::int32_t>(candidate.sourceId),
                                              static_cast<std::int32_t>(candidate.inputIndex));
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "port");
    // Array positions follow the sorted order, so element 1 is the largest movement.
    lua_rawseti(L, -2, position++);
  }
  return 1;
}

int luaEndNewInputSense(lua_State*) {
  senseBaselines.clear();
  return 0;
}

}  // namespace qh
