#include "script/deferred_calls.h"

#include <lauxlib.h>

#include "core/log.h"
#include "script/lua_environment.h"
#include "script/script_place.h"

namespace qh {

std::uint64_t deferredPhase = 0;

namespace {

constexpr int kPhaseCount = 5;

// An entry's key 0 holds the Script's place it was queued from, for the
// messages of its call, which runs when that Script's line is long gone.
constexpr lua_Integer kPlaceKey = 0;

// Calls the entry on top ({f, arguments...}, arguments ending at the first
// nil) and pops it. Failures are logged.
void runEntry(lua_State* L) {
  const int entry = lua_gettop(L);
  if (!lua_istable(L, entry) || lua_rawgeti(L, entry, 1) == LUA_TNIL) {
    // An entry queued without a function: the call Lua would make fails so.
    logMessage("WARNING", "attempt to call a nil value", 2);
    lua_settop(L, entry - 1);
    return;
  }
  int nargs = 0;
  for (;;) {
    if (!lua_checkstack(L, 2)) {
      logMessage("WARNING", "stack overflow", 2);
      lua_settop(L, entry - 1);
      return;
    }
    if (lua_rawgeti(L, entry, nargs + 2) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    ++nargs;
  }
  std::size_t placeLength = 0;
  const char* place = nullptr;
  if (lua_rawgeti(L, entry, kPlaceKey) == LUA_TSTRING) place = lua_tolstring(L, -1, &placeLength);
  lua_pop(L, 1);  // the entry keeps the text alive
  DeferredPlace queuedFrom(place ? std::string_view(place, placeLength) : std::string_view());
  pcallWarn(L, nargs, 0);
  lua_settop(L, entry - 1);
}

int flushBody(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, deferredQueuesRef);
  const int queues = lua_gettop(L);
  if (!lua_istable(L, queues)) return 0;
  for (int phase = 1; phase <= kPhaseCount; ++phase) {
    deferredPhase = static_cast<std::uint64_t>(phase);
    lua_rawgeti(L, queues, phase);
    const int queue = lua_gettop(L);
    if (lua_istable(L, queue)) {
      // Entries appended while the queue runs are reached too.
      for (lua_Integer i = 1; lua_rawgeti(L, queue, i) != LUA_TNIL; ++i) runEntry(L);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_rawseti(L, queues, phase);
  }
  return 0;
}

}  // namespace

void callOrDefer(lua_State* L, std::uint64_t phase, int nargs) {
  const int function = lua_gettop(L);
  const int firstArgument = function - nargs;
  if (!lua_checkstack(L, nargs + 3)) {
    logMessage("WARNING", "stack overflow", 2);
    return;
  }
  if (phase < deferredPhase) {
    lua_pushvalue(L, function);
    for (int i = 0; i < nargs; ++i) lua_pushvalue(L, firstArgument + i);
    pcallWarn(L, nargs, 0);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, deferredQueuesRef);
  if (!lua_istable(L, -1) || phase < 1 || phase > kPhaseCount ||
      lua_rawgeti(L, -1, static_cast<lua_Integer>(phase)) != LUA_TTABLE) {
    logMessage("WARNING", "invalid deferred phase", 2);
    lua_settop(L, function);
    return;
  }
  lua_createtable(L, nargs + 1, 0);
  lua_pushvalue(L, function);
  lua_rawseti(L, -2, 1);
  for (int i = 0; i < nargs; ++i) {
    lua_pushvalue(L, firstArgument + i);
    lua_rawseti(L, -2, i + 2);
  }
  char place[kMaxScriptPlace];
  if (const std::size_t length = placeOfRunningScript(place, sizeof place)) {
    lua_pushlstring(L, place, length);
    lua_rawseti(L, -2, kPlaceKey);
  }
  rawAppend(L, -2);
  lua_settop(L, function);
}

void flushDeferredCalls(lua_State* L) {
  lua_pushcfunction(L, flushBody);
  pcallWarn(L, 0, 0);
  deferredPhase = 0;
}

}  // namespace qh
