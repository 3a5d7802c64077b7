#pragma once

// The one Lua state's environment: the sandboxed libraries and the small
// operations through which native code runs Lua and exchanges values with it.
//
// The state has no lock. The services task uses it at start-up, then the main
// thread, then only the game thread, then the main thread's shutdown after the
// game thread was joined. No exception of ours may cross a Lua frame: bindings
// catch their own and raise a Lua error instead.

#include <lua.h>

#include <cstddef>
#include <exception>
#include <string_view>

namespace qh {

// Registry references made by installLuaBase, held for the life of the state.
extern int coordinateMetatableRef;
extern int scriptClassTableRef;
extern int deferredQueuesRef;

// Libraries, sandbox, engine globals and shared registry tables. Leaves the
// stack as it found it. False when the vector metatable or the sandbox could
// not be set up (out of memory): the state must not be used. Running out of
// memory elsewhere raises to the state's panic handler.
bool installLuaBase(lua_State* L);

// Loads `source` as the chunk "=[name]", as text only (a precompiled chunk is
// refused unread, script/text_chunk.h), and calls it in protected mode with the
// `nargs` values on top as arguments. On success the results replace them and
// the result is true. On any failure the error is logged as a WARNING, the
// arguments are popped, `nresults` nils are pushed instead and the result is
// false (nothing for LUA_MULTRET).
bool runChunk(lua_State* L, const char* source, std::size_t length, std::string_view name,
              int nargs, int nresults);
// The same for a chunk of the engine's own: messages from the functions it
// defines name the game's line that called them, not a line of this chunk.
bool runEngineChunk(lua_State* L, const char* source, std::size_t length, std::string_view name,
                    int nargs, int nresults);

// Protected call of the function below the `nargs` arguments. On an error the
// text is logged as a WARNING, popped, and the result is false. An error an
// engine function raised is logged with the Script's place it was called
// from ("WARNING: [main]:12: invalid"); messages logged during the call name
// the running Script's place too (script/script_place.h).
bool pcallWarn(lua_State* L, int nargs, int nresults);
void callWarn(lua_State* L, int nargs);

// Logs the value on top as a WARNING (strings and numbers as their text,
// anything else as the empty text), with the running Script's place, and
// pops it.
void warnAndPopError(lua_State* L);

// Sets the global `name` to the integer `value` (the interface's constants).
void setGlobalInteger(lua_State* L, const char* name, lua_Integer value);

// Raises `message` as a Lua error without a position. Does not return.
[[noreturn]] void raiseLuaError(lua_State* L, const char* message);

// Runs a binding's body and turns a C++ exception escaping it into a Lua error
// with the exception's text; Lua's own errors pass through untouched.
template <class Body>
int guardBinding(lua_State* L, Body&& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    lua_pushstring(L, failure.what());
  }
  return lua_error(L);
}

// When the value at `index` is a table, pushes its field `key` (read with
// metamethods) and returns true, or pops a nil field and returns false.
// Anything else pushes nothing and returns false.
bool getOptionalField(lua_State* L, const char* key, std::size_t keyLength, int index);

// Engine vectors: {x, y, 0.0} carrying the coordinate metatable.
void pushVector(lua_State* L, double x, double y);
// The same with a z part of its own.
void pushVector(lua_State* L, double x, double y, double z);
// Reads keys 1, 2 (and 3) raw, each overridden by the field "x", "y" ("z") when
// that is not nil. Missing or non-numeric parts and non-tables read as 0.
void readVector(lua_State* L, int index, double* x, double* y, double* z = nullptr);

// Which fields callFieldWarn calls: any non-nil value, or only functions.
enum class FieldCall { UnlessNil, IfFunction };

// In one protected call: reads the field `field` of the value at `index` (with
// metamethods) and, when `rule` allows, calls it with the value followed by the
// `nargs` arguments on top (results dropped). The arguments are popped. A Lua
// error in the lookup or the call is logged as a WARNING and gives false.
bool callFieldWarn(lua_State* L, int index, const char* field, int nargs,
                   FieldCall rule = FieldCall::UnlessNil);

// Engine-owned list edits with raw access, never through the script-writable
// tInsert and tRemove. rawInsert pops the value on top and stores it at
// `position` (1 to #list + 1), moving the entries from there up by one;
// rawAppend stores it at #list + 1; rawRemove removes `position` (1 to #list)
// and closes the gap.
void rawInsert(lua_State* L, int listIndex, lua_Integer position);
void rawAppend(lua_State* L, int listIndex);
void rawRemove(lua_State* L, int listIndex, lua_Integer position);

}  // namespace qh
