#pragma once

// Deferred calls: changes that must not happen while the engine walks its
// lists are queued in five phases and run by one flush per update.
//   1 blob lists and physics structure, 2 scene calls, 3 pause calls,
//   4 slot calls, 5 flushed but never filled.
// A call runs at once only when its phase is below the phase being flushed;
// otherwise (and always outside a flush) it is queued. Entries appended to the
// running phase still run in the same flush.

#include <lua.h>

#include <cstdint>

namespace qh {

// 0 outside a flush, else the phase being run. Game thread only.
extern std::uint64_t deferredPhase;

// The function to call is on top of the stack with its `nargs` arguments just
// below it, in order. Runs it now (all arguments, nils included) or queues it
// (a queued call's arguments end at its first nil). Errors are logged as
// WARNINGs. Leaves the function and the arguments on the stack.
void callOrDefer(lua_State* L, std::uint64_t phase, int nargs);

// Runs the five queues in order; a failing entry is logged and the flush goes
// on. Never raises.
void flushDeferredCalls(lua_State* L);

}  // namespace qh
