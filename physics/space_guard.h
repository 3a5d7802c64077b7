#pragma once

// Structural changes of the space (adding, removing, reindexing, changing a
// body's type) must not happen while the library holds the space locked: in
// a step, a query, or the contact callbacks of a removal. Such changes wait in
// an engine-owned FIFO, their Lua arguments held by registry references, and
// run after the outermost step, query or removal has returned, each checking
// its arguments again.

#include <lua.h>

namespace qh {

// Whether the space exists and is locked now.
bool spaceIsLocked();

// Pops the `nargs` values on top and queues `operation` with them.
void queueLockedOperation(lua_State* L, lua_CFunction operation, int nargs);

// Runs queued operations in order until none is left, unless the space is
// locked, an outer step, query or removal is still running, or a replay is
// already going on. Errors are logged as WARNINGs.
void replayLockedOperations(lua_State* L);

// Drops every queued operation (the state is closing).
void forgetLockedOperations();

// Marks a step, query or removal; the outermost one replays on return.
class SpaceCallScope {
 public:
  explicit SpaceCallScope(lua_State* L);
  ~SpaceCallScope();
  SpaceCallScope(const SpaceCallScope&) = delete;
  SpaceCallScope& operator=(const SpaceCallScope&) = delete;

 private:
  lua_State* L_;
  int unwinding_;
};

}  // namespace qh
