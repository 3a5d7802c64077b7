#pragma once

// The engine's own frame hooks, which drive the blobs: updateHook runs every
// active blob's "Update", flushes the deferred calls, collects garbage once
// every 601 updates (while autoGC is on) and detaches the classes of released
// Scripts, then runs the save-data job pass; drawHook runs every active
// blob's "Draw". Game thread.

#include <cstdint>

namespace qh {

void updateHook();
void drawHook();

// Adds updateHook to the update list and drawHook to the draw list, both with
// priority 0.
void addBlobHooks();

// The collection counter (0 at start).
std::int32_t collectionCounter();

// True once a Lua error escaped every protected call: the game was stopped
// and the hooks no longer touch the state.
bool scriptsHalted();

}  // namespace qh
