#pragma once

// The Lua side of texts: the globals drawText, drawTextAt, drawTextMany,
// wrapText, bakeText and makeText and the class "Text". Start-up calls
// registerTextApi once the Lua state exists.

#include <lua.h>

namespace qh {

void registerTextApi(lua_State* L);

}  // namespace qh
