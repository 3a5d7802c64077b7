#pragma once

// The draw-state globals: game size, Dye, colour-space, matrix and scissor
// functions. They act at once on the current target's stacks and take
// effect at the next draw; scissors are recorded only while the target's
// drawing is open. Numbers are read unchecked (anything else reads 0); only
// setDye raises, for a non-table argument. Game thread.

#include <lua.h>

namespace qh {

// Rows 9-37 of the interface, in registration order: getGameWidth,
// getGameHeight, getGameSize, lockGameSize, unlockGameSize; pushDye ..
// srgbToLinear; pushMatrix .. popScissors.
void registerDrawStateApi(lua_State* L);

}  // namespace qh
