#pragma once

// Resource handles: the userdata {Resource, kind text} through which scripts
// hold resources. A handle made by pushResourceHandle holds one reference
// while it lives (its finaliser drops it); bare handles (from _GETRHCD, toFile,
// map files) hold none and have no metatable. "File" handles are bare handles
// whose kind text is fileHandleKind.
//
// The checks raise "received '<kind or type>' but expected '<kind>' for
// argument <index>". They refuse userdata under 16 bytes, native class records
// and handles without a Resource, so what they return is always a Resource.
// They take no lock and no reference: callers read the payload under the
// Resource's mutex and cope with none.

#include <lua.h>

#include "resources/resource.h"

namespace qh {

struct ResourceHandle {
  Resource* resource;
  const char* kind;  // the Resource's kindName text, or fileHandleKind
};
static_assert(sizeof(ResourceHandle) == 16);

extern const char fileHandleKind[];  // "File"

// Registry reference of the handle metatable {__gc = resourceHandleGc,
// __metatable = false}.
extern int handleMetatableRef;
void makeHandleMetatable(lua_State* L);

// Pushes a handle of `resource` (never null) holding one reference. While
// servicesUp is clear no reference is taken, and the handle then gets no
// finaliser either, so it can never drop one it did not take. Returns 1.
int pushResourceHandle(lua_State* L, Resource* resource);
// Pushes a bare handle {resource, kind}: no reference, no metatable.
void pushBareHandle(lua_State* L, Resource* resource, const char* kind);
// The handle finaliser: drops the handle's reference while servicesUp is set.
int resourceHandleGc(lua_State* L);

Resource* checkResourceKind(lua_State* L, int index, const char* kind);
Resource* checkResourceAt(lua_State* L, int index, const char* kind);
Resource* checkResourceTop(lua_State* L, const char* kind);
Resource* checkResourceFirst(lua_State* L, const char* kind);
// Any handle, whatever its kind text ("File" included): "received '<type or
// kind>' but expected resource for argument <index>" otherwise.
Resource* checkAnyResourceTop(lua_State* L);
Resource* checkAnyResourceFirst(lua_State* L);

}  // namespace qh
