/*
 * Sets up the sandboxed Lua state and supplies the helpers through which native code runs chunks,
 * calls fields and exchanges vectors and lists. installLuaBase comes first, since pushVector needs
 * the metatable reference it makes. Chunks flow from runEngineChunk to runChunk to pcallWarn,
 * where an error becomes a logged WARNING and a false result. The helpers keep the stack balanced
 * on failure too, and they turn an index into an absolute one before pushing, so callers may pass
 * relative indexes.
 */
#include "script/lua_environment.h"

#include <lauxlib.h>
#include <lualib.h>

#include <string>

#include "core/log.h"
#include "resources/resource_handle.h"
#include "resources/resource_handle_lua.h"
#include "script/chunk_name.h"
#include "script/deferred_calls_lua.h"
#include "script/environment_lua.h"
#include "script/script_place.h"
#include "script/text_chunk.h"

namespace qh {

int coordinateMetatableRef = LUA_NOREF;
int scriptClassTableRef = LUA_NOREF;
int deferredQueuesRef = LUA_NOREF;

namespace {

// Engine vectors: "x", "y" and "z" read and write keys 1, 2 and 3.
constexpr std::string_view kCoordinateChunk = R"(local rawget, rawset = rawget, rawset
local slot = {x = 1, y = 2, z = 3}
return {
  __metatable = false,
  __index = function(t, k) return rawget(t, slot[k] or k) end,
  __newindex = function(t, k, v) rawset(t, slot[k] or k, v) end,
}
)";

// The sandbox: what scripts must not reach, and a collector they cannot stop.
constexpr std::string_view kSandboxChunk =
    R"(os, io, package, loadfile, dofile, load, require, getmetatable, rawequal, debug, string.dump = nil
local collect <const> = collectgarbage
collect("generational")
collectgarbage = function() collect() end
)";

// Upvalue-free protected body of callFieldWarn: (value, field, rule, args...).
int callFieldBody(lua_State* L) {
  const auto* field = static_cast<const char*>(lua_touserdata(L, 2));
  const auto rule = static_cast<FieldCall>(lua_tointeger(L, 3));
  const int type = lua_getfield(L, 1, field);
  if (type == LUA_TNIL || (rule == FieldCall::IfFunction && type != LUA_TFUNCTION)) return 0;
  // Four slots are not arguments: value, field, rule and the fetched callee on top. With arguments
  // a and b the top is 6, so nargs is 2, and the steps below leave callee, value, a, b.
  const int nargs = lua_gettop(L) - 4;
  lua_replace(L, 2);  // the callee
  lua_copy(L, 1, 3);  // the value, as its first argument
  lua_remove(L, 1);
  lua_call(L, nargs + 1, 0);
  return 0;
}

}  // namespace

bool installLuaBase(lua_State* L) {
  const int top = lua_gettop(L);
  luaL_openselectedlibs(
      L, LUA_GLIBK | LUA_COLIBK | LUA_MATHLIBK | LUA_STRLIBK | LUA_TABLIBK | LUA_UTF8LIBK, 0);
  learnScriptPlaces(L);

  lua_pushliteral(L, "5.2.26.05.12");
  lua_setglobal(L, "QUILLHAVEN_VERSION");

  makeHandleMetatable(L);
  lua_register(L, "_GETRHCD", getBareResourceHandle);
  lua_register(L, "_GETFHCD", getBareFileHandle);

  // Without either chunk scripts would get bare vectors or an open sandbox.
  if (!runEngineChunk(L, kCoordinateChunk.data(), kCoordinateChunk.size(), "qhecoo", 0, 1)) {
    lua_settop(L, top);
    return false;
  }
  coordinateMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  // Runs after the libraries are opened, since it removes globals that the base library has just
  // defined.
  if (!runEngineChunk(L, kSandboxChunk.data(), kSandboxChunk.size(), "qhelua", 0, 0)) return false;

  lua_newtable(L);
  scriptClassTableRef = luaL_ref(L, LUA_REGISTRYINDEX);

  // One empty list for each of the phases 1 to 5.
  lua_createtable(L, 5, 0);
  for (int phase = 1; phase <= 5; ++phase) {
    lua_newtable(L);
    lua_rawseti(L, -2, phase);
  }
  deferredQueuesRef = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_register(L, "addSceneCall", addSceneCall);
  lua_register(L, "addPauseCall", addPauseCall);
  lua_register(L, "addSlotCall", addSlotCall);
  // These two replace the base library's versions, so they must be registered after the libraries
  // are opened.
  lua_register(L, "warn", engineWarn);
  lua_register(L, "print", enginePrint);

  // Kept for scripts; the engine itself never reads these two.
  lua_getglobal(L, "table");
  lua_getfield(L, -1, "insert");
  lua_setglobal(L, "tInsert");
  lua_getfield(L, -1, "remove");
  lua_setglobal(L, "tRemove");
  lua_settop(L, top);
  return true;
}

namespace {

void warnAndPopErrorAt(lua_State* L, std::string_view place) {
  const int type = lua_type(L, -1);
  std::size_t length = 0;
  const char* text = nullptr;
  // The type is tested first, so an error value such as a table is logged as empty text. The view
  // points into Lua's string, hence the pop after logging.
  if (type == LUA_TSTRING || type == LUA_TNUMBER) text = lua_tolstring(L, -1, &length);
  logPlacedMessage("WARNING", place, text ? std::string_view(text, length) : std::string_view(), 2);
  lua_pop(L, 1);
}

}  // namespace

void warnAndPopError(lua_State* L) {
  char place[kMaxScriptPlace];
  warnAndPopErrorAt(L, std::string_view(place, placeOfRunningScript(place, sizeof place)));
}

bool runChunk(lua_State* L, const char* source, std::size_t length, std::string_view name,
              int nargs, int nresults) {
  const std::string chunkName = chunkNameOf(name);
  // Every chunk the engine runs is text: a precompiled one is refused before
  // Lua reads it, with the chunk's name as a compile error has it.
  int loaded = LUA_ERRSYNTAX;
  // The refusal pushes a message just as a failed load would, and `loaded` keeps its error value,
  // so both take the same failure path. substr(1) drops the leading "=" of the chunk name.
  if (isPrecompiledChunk(source, length)) {
    const std::string message =
        chunkName.substr(1) + ": not loaded: " + std::string(kPrecompiledChunkRefusal);
    lua_pushlstring(L, message.data(), message.size());
  } else {
    loaded = luaL_loadbufferx(L, source, length, chunkName.c_str(), "t");
  }
  if (loaded == LUA_OK) {
    // The load put the function above its arguments; for two of them a, b, f becomes f, a, b, the
    // order a call needs.
    if (nargs > 0) lua_insert(L, -(nargs + 1));
    if (pcallWarn(L, nargs, nresults)) return true;
  } else {
    lua_insert(L, -(nargs + 1));  // the error below the unused arguments
    lua_pop(L, nargs);
    warnAndPopError(L);
  }
  // Reached after a failed load and a failed call alike. LUA_MULTRET is negative, so the loop then
  // pushes nothing.
  for (int i = 0; i < nresults; ++i) lua_pushnil(L);
  return false;
}

bool runEngineChunk(lua_State* L, const char* source, std::size_t length, std::string_view name,
                    int nargs, int nresults) {
  noteEngineChunk(chunkNameOf(name));
  return runChunk(L, source, length, name, nargs, nresults);
}

bool pcallWarn(lua_State* L, int nargs, int nresults) {
  ScriptCall call(L);
  // The handler sits below the function; without room for it the call runs
  // all the same, its errors without a place.
  int handler = 0;
  if (lua_checkstack(L, 1)) {
    // The absolute index of the function. With top 5 and two arguments it is 3; the handler takes
    // slot 3 and the function moves to 4.
    handler = lua_gettop(L) - nargs;
    ScriptCall::pushErrorHandler(L);
    lua_insert(L, handler);
  }
  const int status = lua_pcall(L, nargs, nresults, handler);
  // Must happen on both outcomes: results or the error slide down one slot to where the caller
  // expects them.
  if (handler != 0) lua_remove(L, handler);
  if (status == LUA_OK) return true;
  // Lua's own errors carry their place in their text; an engine function's
  // gets the one the handler noted.
  warnAndPopErrorAt(L, call.errorPlace());
  return false;
}

void callWarn(lua_State* L, int nargs) { pcallWarn(L, nargs, 0); }

void setGlobalInteger(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setglobal(L, name);
}

// The text is raised as it stands, where luaL_error would put a position in front.
void raiseLuaError(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  lua_error(L);
  __builtin_unreachable();
}

bool getOptionalField(lua_State* L, const char* key, std::size_t keyLength, int index) {
  index = lua_absindex(L, index);
  if (!lua_istable(L, index)) return false;
  lua_pushlstring(L, key, keyLength);
  // May run an __index metamethod and so raise; a caller outside a protected call must allow for
  // that.
  if (lua_gettable(L, index) != LUA_TNIL) return true;
  lua_pop(L, 1);
  return false;
}

void pushVector(lua_State* L, double x, double y) { pushVector(L, x, y, 0.0); }

// The parts go to keys 1 to 3, and the metatable maps the names onto them, so reading "y" returns
// key 2.
void pushVector(lua_State* L, double x, double y, double z) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z);
  lua_rawseti(L, -2, 3);
  lua_rawgeti(L, LUA_REGISTRYINDEX, coordinateMetatableRef);
  lua_setmetatable(L, -2);
}

namespace {

// `value` stays when the entry is nil; a present non-number reads as 0.
void readPart(lua_State* L, int type, double* value) {
  // lua_tonumberx also accepts numeric strings, so "7" reads as 7.
  if (type != LUA_TNIL) *value = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
}

}  // namespace

void readVector(lua_State* L, int index, double* x, double* y, double* z) {
  *x = 0;
  *y = 0;
  if (z) *z = 0;
  index = lua_absindex(L, index);
  if (!lua_istable(L, index)) return;
  readPart(L, lua_rawgeti(L, index, 1), x);
  readPart(L, lua_rawgeti(L, index, 2), y);
  // Named fields are read second and win: {3, 4, x = 9} gives 9 and 4. On an engine vector "x"
  // leads back to key 1, so both reads agree.
  readPart(L, lua_getfield(L, index, "x"), x);
  readPart(L, lua_getfield(L, index, "y"), y);
  if (z) {
    readPart(L, lua_rawgeti(L, index, 3), z);
    readPart(L, lua_getfield(L, index, "z"), z);
  }
}

bool callFieldWarn(lua_State* L, int index, const char* field, int nargs, FieldCall rule) {
  index = lua_absindex(L, index);
  // Room for the function and the three values pushed below; without it the arguments are still
  // popped, as after a call.
  if (!lua_checkstack(L, 4)) {
    lua_pop(L, nargs);
    logMessage("WARNING", "stack overflow", 2);
    return false;
  }
  lua_pushcfunction(L, callFieldBody);
  lua_pushvalue(L, index);
  // Passed as a bare pointer, which is enough because the call finishes before this function
  // returns.
  lua_pushlightuserdata(L, const_cast<char*>(field));
  lua_pushinteger(L, static_cast<lua_Integer>(rule));
  // With arguments a and b, the stack a, b, function, value, field, rule becomes function, value,
  // field, rule, a, b.
  lua_rotate(L, -(nargs + 4), 4);  // function, value, field, rule below the arguments
  return pcallWarn(L, nargs + 3, 0);
}

void rawInsert(lua_State* L, int listIndex, lua_Integer position) {
  listIndex = lua_absindex(L, listIndex);
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, listIndex));
  // Positions out of range are clamped: in a list of 3, position 0 becomes 1 and 9 becomes 4.
  if (position < 1) position = 1;
  if (position > length + 1) position = length + 1;
  // Moves from the end down so that no entry is overwritten before it is copied: inserting at 2 in
  // a, b, c moves c to 4, then b to 3.
  for (lua_Integer i = length; i >= position; --i) {
    lua_rawgeti(L, listIndex, i);
    lua_rawseti(L, listIndex, i + 1);
  }
  lua_rawseti(L, listIndex, position);
}

void rawAppend(lua_State* L, int listIndex) {
  listIndex = lua_absindex(L, listIndex);
  lua_rawseti(L, listIndex, static_cast<lua_Integer>(lua_rawlen(L, listIndex)) + 1);
}

void rawRemove(lua_State* L, int listIndex, lua_Integer position) {
  listIndex = lua_absindex(L, listIndex);
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, listIndex));
  // Positions outside the list, and so any position in an empty one, change nothing.
  if (position < 1 || position > length) return;
  for (lua_Integer i = position; i < length; ++i) {
    lua_rawgeti(L, listIndex, i + 1);
    lua_rawseti(L, listIndex, i);
  }
  // The shift leaves the last entry twice: removing 1 from a, b, c gives b, c, c, and this clears
  // the final c.
  lua_pushnil(L);
  lua_rawseti(L, listIndex, length);
}

}  // namespace qh
