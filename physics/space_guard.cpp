/*
 * Keeps Lua calls that must wait for an unlocked space in one queue shared by the whole process.
 * Queueing packs the arguments into a registry table; replaying unpacks them and makes the call.
 * SpaceCallScope counts the nested calls, and its destructor starts the replay.
 */
#include "physics/space_guard.h"

#include <lauxlib.h>

#include <deque>
#include <exception>

#include "physics/physics_space.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

struct LockedOperation {
  lua_CFunction operation;
  int argumentsRef;  // a table holding the arguments 1..count
  int count;
};

std::deque<LockedOperation> lockedOperations;
int openCalls = 0;
bool replaying = false;

}  // namespace

bool spaceIsLocked() { return physicsSpace != nullptr && cpSpaceIsLocked(physicsSpace); }

void queueLockedOperation(lua_State* L, lua_CFunction operation, int nargs) {
  lua_createtable(L, nargs, 0);
  lua_insert(L, -nargs - 1);
  // lua_rawseti pops the top value, so the last argument is stored first. With nargs 2 the stack
  // is table, a, b: b is stored through index -3, then a through -2.
  for (int i = nargs; i >= 1; --i) lua_rawseti(L, -i - 1, i);
  lockedOperations.push_back({operation, luaL_ref(L, LUA_REGISTRYINDEX), nargs});
}

void replayLockedOperations(lua_State* L) {
  if (L == nullptr || replaying || openCalls > 0 || spaceIsLocked()) return;
  replaying = true;
  while (!lockedOperations.empty() && !spaceIsLocked()) {
    // Copied and removed before the call, since the operation may itself queue more or clear the
    // queue.
    const LockedOperation next = lockedOperations.front();
    lockedOperations.pop_front();
    lua_pushcfunction(L, next.operation);
    lua_rawgeti(L, LUA_REGISTRYINDEX, next.argumentsRef);
    luaL_unref(L, LUA_REGISTRYINDEX, next.argumentsRef);
    // Each pushed argument moves the table one place down: it is at -1 for the first, -2 for the
    // second.
    for (int i = 1; i <= next.count; ++i) lua_rawgeti(L, -i, i);
    lua_remove(L, -next.count - 1);
    pcallWarn(L, next.count, 0);
  }
  replaying = false;
}

void forgetLockedOperations() {
  lockedOperations.clear();
  openCalls = 0;
  replaying = false;
}

SpaceCallScope::SpaceCallScope(lua_State* L) : L_(L), unwinding_(std::uncaught_exceptions()) {
  ++openCalls;
}

SpaceCallScope::~SpaceCallScope() {
  // Lowered first, because the replay refuses to run until the count is 0.
  --openCalls;
  // A Lua error unwinding through here must not run scripts; the next step
  // replays what waits.
  if (std::uncaught_exceptions() == unwinding_) replayLockedOperations(L_);
}

}  // namespace qh
