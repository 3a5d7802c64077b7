#pragma once

// Lua globals currentLanguage, getLanguages and setLanguage.

#include <lua.h>

namespace qh {

void registerLanguageFunctions(lua_State* L);

}  // namespace qh
