#pragma once

// Every userdata the engine hands to scripts has one 16-byte layout
// {pointer, kind}: resource handles {Resource, kind text}, "File" handles, and
// the records behind native classes {record, record tag}. Argument checks read
// it and raise one uniform Lua error:
//   "received '<kind or type>' but expected '<kind>' for argument <index>"

#include <lua.h>

namespace qh {

struct EngineUserdata {
  void* pointer;
  const char* kind;  // zero-terminated text
};
static_assert(sizeof(EngineUserdata) == 16);

// The value at `index` read as an engine userdata, or null when it is not a
// userdata of at least 16 bytes.
EngineUserdata* toEngineUserdata(lua_State* L, int index);

// The check error, with `received` as the kind or Lua type received.
[[noreturn]] void raiseArgumentError(lua_State* L, const char* received, const char* expected,
                                     int index);
// The same for "but expected resource for argument <index>".
[[noreturn]] void raiseResourceArgumentError(lua_State* L, const char* received, int index);

}  // namespace qh
