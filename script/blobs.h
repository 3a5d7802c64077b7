#pragma once

// Blobs, the game objects: Lua tables whose class comes from a Script. Active
// blobs stand in `activeBlobList` in ascending depth; the hooks walk it every
// frame for "Update" and "Draw". Attached children (blobs and Body instances)
// follow their parent in and out of the active state. Every script-side change
// to the list waits in phase 1 of the deferred calls.
//
// Engine fields, always read and written raw: _RSRFQH (the Script handle),
// _ACTQHE (true while active), _ATTL (the attachments), _QHPRNT (the parent).
// depth, class and the callbacks are read with metamethods, each lookup inside
// a protected call.

#include <lua.h>

namespace qh {

// Registry reference of the active list.
extern int activeBlobListRef;
// A new empty active list, kept in the registry.
void makeActiveBlobList(lua_State* L);

// The cores; each works on the blob on top of the stack and leaves the stack
// as it found it. A blob already active (or, for deactivation, not active) is
// left alone.
void activateBlobNow(lua_State* L);
void deactivateBlobNow(lua_State* L);

// Bodies of the deferred globals (lua_CFunctions, run by the deferred calls
// with the globals' arguments). activateBlob and deactivateBlob ignore an
// attached blob; attach raises "invalid attachment" for a class instance that
// is not a Body and for a child that is the parent or one of its ancestors,
// "child already attached"; detach raises "invalid detach (not attached)".
int activateBlobDeferred(lua_State* L);
int deactivateBlobDeferred(lua_State* L);
int attachDeferred(lua_State* L);
int detachDeferred(lua_State* L);

// Body of setActiveBlobs (a lua_CFunction): deactivates every active blob and
// activates the unattached blobs of the table that is its last argument.
int setActiveBlobsDeferred(lua_State* L);

// Calls the field `name` of every active blob in list order, or (the form with
// a function index) that function with each; each failing call is logged as a
// WARNING and the walk goes on with the next blob.
void runActiveBlobsByName(lua_State* L, const char* name);
void runActiveBlobsWith(lua_State* L, int functionIndex);

// Shutdown: setActiveBlobsDeferred with an empty table, then the flush of the
// deferred calls, in one protected call. Nothing once scripts are halted.
void deactivateAllBlobs(lua_State* L);

}  // namespace qh
