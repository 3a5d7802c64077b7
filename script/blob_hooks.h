#pragma once

// The engine's own frame hooks, which drive the blobs: updateHook runs every
// active blob's "Update", flushes the deferred calls, collects garbage once
// every 601 updates (while autoGC is on) and detaches the classes of released
// Scripts, then runs the save-data job pass; drawHook runs every active
// blob's "Draw". Game thread.

#include <lua.h>

#include <cstdint>

namespace qh {

// Runs a hook's body in a protected call on the engine's state; errors are
// logged as warnings. An error that escapes every protection reaches the
// state's panic handler, which has logged it as an ERROR: the game stops and
// no script code runs on that state again (haltScripts). Does nothing once
// scripts are halted.
void runScriptHook(lua_CFunction body);

void updateHook();
void drawHook();

// Adds updateHook to the update list and drawHook to the draw list, both with
// priority 0.
void addBlobHooks();

// The collection counter (0 at start).
std::int32_t collectionCounter();

}  // namespace qh
