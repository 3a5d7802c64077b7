#pragma once

#include <lua.h>

namespace qh {

// The twelve geometry globals in registration order (getAngle, nextPowerOf2,
// getDistanceSqr, getDistance, pointLineDistance, angleDifference,
// normalizeSignedAngle, normalizeUnsignedAngle, pointIsInBox, clip,
// clipExcludeTop, normalizeVector), then math.round set raw. Every argument
// reads as a number (anything else as 0); nothing raises.
void registerGeometryApi(lua_State* L);

}  // namespace qh
