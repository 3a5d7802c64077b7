#pragma once

// The blob globals of the Lua interface: makeScriptBlob, activateBlob,
// deactivateBlob, setActiveBlobs, runActiveBlobs, isBlobActive, attach, detach
// and getBlobParent.

#include <lua.h>

namespace qh {

int luaMakeScriptBlob(lua_State* L);
int luaActivateBlob(lua_State* L);
int luaDeactivateBlob(lua_State* L);
int luaSetActiveBlobs(lua_State* L);
int luaRunActiveBlobs(lua_State* L);
int luaIsBlobActive(lua_State* L);
int luaAttach(lua_State* L);
int luaDetach(lua_State* L);
int luaGetBlobParent(lua_State* L);

// Registers the nine globals in the order above, then makes the active list.
void registerBlobApi(lua_State* L);

}  // namespace qh
