/*
 * Creates the Lua userdata through which scripts hold Resources, and turns such userdata back into
 * Resource pointers. pushResourceHandle pairs one counted reference with a metatable whose
 * finaliser drops it, so makeHandleMetatable has to run first. The check functions all end in
 * checkHandle, which returns a Resource or raises a Lua error.
 */
#include "resources/resource_handle.h"

#include <lauxlib.h>

#include <cstring>
#include <exception>

#include "resources/engine_userdata.h"
#include "resources/native_record.h"

namespace qh {

const char fileHandleKind[] = "File";
int handleMetatableRef = LUA_NOREF;

namespace {

// `kind` null: any resource kind is accepted.
Resource* checkHandle(lua_State* L, int index, const char* kind) {
  const EngineUserdata* userdata = toEngineUserdata(L, index);
  const char* received = nullptr;
  // Record tags are ruled out before the pointer is cast, since a native record's pointer is no
  // Resource. Kinds compare by text, so a "File" handle fails a check for "Image" and is reported
  // as 'File'.
  if (userdata == nullptr) {
    received = luaL_typename(L, index);
  } else if (isRecordTag(userdata->kind)) {
    received = userdata->kind;
  } else if (userdata->pointer == nullptr) {
    received = "none";
  } else if (kind != nullptr && std::strcmp(userdata->kind, kind) != 0) {
    received = userdata->kind;
  } else {
    return static_cast<Resource*>(userdata->pointer);
  }
  if (kind == nullptr) raiseResourceArgumentError(L, received, index);
  raiseArgumentError(L, received, kind, index);
}

}  // namespace

void makeHandleMetatable(lua_State* L) {
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, resourceHandleGc);
  lua_setfield(L, -2, "__gc");
  // With this field set, Lua's getmetatable returns false and setmetatable raises an error, so
  // scripts cannot reach or replace __gc through them.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  handleMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

int pushResourceHandle(lua_State* L, Resource* resource) {
  // Allocating before the reference is taken means an out-of-memory error here cannot strand a
  // counted reference.
  auto* handle = static_cast<ResourceHandle*>(lua_newuserdatauv(L, sizeof(ResourceHandle), 0));
  handle->resource = resource;
  handle->kind = resource->kindName.c_str();
  bool referenced = false;
  try {
    referenced = acquireResourceReference(resource);
  } catch (const std::exception& failure) {
    lua_pushstring(L, failure.what());
    lua_error(L);
  }
  // The metatable goes on only after a reference was counted; when acquiring fails, the collector
  // finds no __gc to run.
  if (referenced) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, handleMetatableRef);
    lua_setmetatable(L, -2);
  }
  return 1;
}

void pushBareHandle(lua_State* L, Resource* resource, const char* kind) {
  auto* handle = static_cast<ResourceHandle*>(lua_newuserdatauv(L, sizeof(ResourceHandle), 0));
  handle->resource = resource;
  handle->kind = kind;
}

int resourceHandleGc(lua_State* L) {
  // One metatable serves every kind, so the finaliser accepts whatever kind text the handle
  // carries.
  Resource* resource = checkAnyResourceFirst(L);
  try {
    dropResourceReference(resource);
  } catch (const std::exception& failure) {
    lua_pushstring(L, failure.what());
    lua_error(L);
  }
  return 0;
}

Resource* checkResourceKind(lua_State* L, int index, const char* kind) {
  return checkHandle(L, index, kind);
}

Resource* checkResourceAt(lua_State* L, int index, const char* kind) {
  return checkHandle(L, index, kind);
}

Resource* checkResourceTop(lua_State* L, const char* kind) { return checkHandle(L, -1, kind); }

Resource* checkResourceFirst(lua_State* L, const char* kind) { return checkHandle(L, 1, kind); }

Resource* checkAnyResourceTop(lua_State* L) { return checkHandle(L, -1, nullptr); }

Resource* checkAnyResourceFirst(lua_State* L) { return checkHandle(L, 1, nullptr); }

}  // namespace qh
