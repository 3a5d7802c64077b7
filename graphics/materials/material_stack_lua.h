#pragma once

// The sampler and material stack globals, setBackgroundColor, and the
// binding lookup the program-value globals use. Game thread. They act on
// `currentTarget`; a "Canvas" record (recordTag("Canvas")) points at its
// canvas's RenderTarget.

#include <lua.h>

namespace qh {

struct RenderTarget;
struct TargetBinding;

int luaGetSampler(lua_State* L);
int luaPushSampler(lua_State* L);
int luaSetSampler(lua_State* L);
int luaPushMaterial(lua_State* L);
int luaSetMaterial(lua_State* L);
// Pop unless only the base entry is left; a Material on top afterwards
// gives the current topology.
int luaPopMaterial(lua_State* L);
int luaPopSampler(lua_State* L);
int luaSetBackgroundColor(lua_State* L);

// Argument 1 a Canvas, or any non-userdata for the screen as scripts see
// it; argument 2 a Material handle. The target's binding of the Material,
// or null while it has no payload or the binding cannot be made. Raises the
// argument-check errors.
TargetBinding* resolveTargetBinding(lua_State* L);

// The Material entry a push or set would put on `target`'s stack: the
// Material with one more use kept by the target's current context, or null
// (not loaded, no pipeline for the target's format, being destroyed).
// Takes the resource's mutex, then the Material's.
struct Material;
struct Resource;
Material* materialEntryFor(Resource* resource, RenderTarget& target);

// "setBackgroundColor".
void registerBackgroundColorApi(lua_State* L);
// "pushMaterial", "setMaterial", "popMaterial", "pushSampler", "setSampler",
// "getSampler", "popSampler".
void registerMaterialStackApi(lua_State* L);

}  // namespace qh
