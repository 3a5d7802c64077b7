/*
 * Gives scripts their blob functions. Calls that change the active list or the attachments pass a
 * body from blobs.cpp to callOrDefer with the caller's arguments, so the change may come after the
 * call has returned. isBlobActive and getBlobParent read the raw fields at once and do not see
 * changes still waiting.
 */
#include "script/blobs_lua.h"

#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/blobs.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"

namespace qh {

namespace {

constexpr std::uint64_t kBlobPhase = 1;

// Queues (or runs) `body` in phase 1 with all of the caller's arguments.
void deferWithArguments(lua_State* L, lua_CFunction body) {
  const int nargs = lua_gettop(L);
  lua_pushcfunction(L, body);
  callOrDefer(L, kBlobPhase, nargs);
  // Drops whatever lies above the arguments, so callers can still return one of them.
  lua_settop(L, nargs);
}

void pushRawField(lua_State* L, int index, const char* field) {
  if (!lua_istable(L, index)) {
    lua_pushnil(L);
    return;
  }
  lua_pushstring(L, field);
  lua_rawget(L, index);
}

}  // namespace

int luaMakeScriptBlob(lua_State* L) {
  if (lua_gettop(L) == 1) lua_newtable(L);
  if (!lua_istable(L, 2) || lua_getmetatable(L, 2)) raiseLuaError(L, "invalid blob shell");
  Resource* script = checkResourceFirst(L, "Script");

  lua_pushliteral(L, "_RSRFQH");
  pushResourceHandle(L, script);
  lua_rawset(L, 2);

  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptClassTableRef);
  lua_pushlstring(L, script->name.data(), script->name.size());
  // A script without a class table leaves the blob with no metatable.
  if (lua_rawget(L, -2) == LUA_TTABLE)
    lua_setmetatable(L, 2);
  else
    lua_pop(L, 1);
  lua_pop(L, 1);

  // Arguments after the shell go to Setup: with four on the stack, it gets the last two. Handle
  // and metatable are set by now, so Setup can use them.
  callFieldWarn(L, 2, "Setup", lua_gettop(L) - 2, FieldCall::IfFunction);
  lua_settop(L, 2);
  return 1;
}

int luaActivateBlob(lua_State* L) {
  if (!lua_istable(L, 1)) raiseLuaError(L, "invalid blob");
  deferWithArguments(L, activateBlobDeferred);
  lua_settop(L, 1);
  return 1;
}

int luaDeactivateBlob(lua_State* L) {
  if (!lua_istable(L, 1)) raiseLuaError(L, "invalid blob");
  deferWithArguments(L, deactivateBlobDeferred);
  return 0;
}

int luaSetActiveBlobs(lua_State* L) {
  const int last = lua_gettop(L);
  // The last argument is checked because setActiveBlobsDeferred takes its table from the top of
  // the stack.
  if (last == 0 || !lua_istable(L, last) || lua_getmetatable(L, last))
    raiseLuaError(L, "invalid list");
  deferWithArguments(L, setActiveBlobsDeferred);
  return 0;
}

int luaRunActiveBlobs(lua_State* L) {
  // lua_type keeps numbers out, which lua_isstring would accept as names.
  if (lua_type(L, 1) == LUA_TSTRING)
    runActiveBlobsByName(L, lua_tostring(L, 1));
  else if (lua_type(L, 1) == LUA_TFUNCTION)
    runActiveBlobsWith(L, 1);
  else
    raiseLuaError(L, "expected string or function");
  return 0;
}

int luaIsBlobActive(lua_State* L) {
  // A non-table gives nil here and so counts as inactive.
  pushRawField(L, 1, "_ACTQHE");
  lua_pushboolean(L, !lua_isnil(L, -1));
  return 1;
}

int luaAttach(lua_State* L) {
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseLuaError(L, "invalid type(s)");
  deferWithArguments(L, attachDeferred);
  lua_settop(L, 2);
  return 1;
}

// Unlike attach, checks nothing here: detachDeferred raises the error for bad arguments when it
// runs.
int luaDetach(lua_State* L) {
  deferWithArguments(L, detachDeferred);
  return 0;
}

int luaGetBlobParent(lua_State* L) {
  pushRawField(L, 1, "_QHPRNT");
  return 1;
}

void registerBlobApi(lua_State* L) {
  lua_register(L, "makeScriptBlob", luaMakeScriptBlob);
  lua_register(L, "activateBlob", luaActivateBlob);
  lua_register(L, "deactivateBlob", luaDeactivateBlob);
  lua_register(L, "setActiveBlobs", luaSetActiveBlobs);
  lua_register(L, "runActiveBlobs", luaRunActiveBlobs);
  lua_register(L, "isBlobActive", luaIsBlobActive);
  lua_register(L, "attach", luaAttach);
  lua_register(L, "detach", luaDetach);
  lua_register(L, "getBlobParent", luaGetBlobParent);
  makeActiveBlobList(L);
}

}  // namespace qh
