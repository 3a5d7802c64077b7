/*
 * Each wrapper fixes one phase number and passes the caller's whole argument list on to
 * callOrDefer.
 */
#include "script/deferred_calls_lua.h"

#include "script/deferred_calls.h"

namespace qh {
namespace {

int addPhaseCall(lua_State* L, std::uint64_t phase) {
  const int count = lua_gettop(L);
  // With (f, a, b), f is copied above b and nargs is 2.
  lua_pushvalue(L, 1);
  callOrDefer(L, phase, count > 0 ? count - 1 : 0);
  lua_pop(L, 1);
  return 0;
}

}  // namespace

int addSceneCall(lua_State* L) { return addPhaseCall(L, 2); }
int addPauseCall(lua_State* L) { return addPhaseCall(L, 3); }
int addSlotCall(lua_State* L) { return addPhaseCall(L, 4); }

}  // namespace qh
