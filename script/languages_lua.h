#pragma once

// Lua globals getLanguages, setLanguage and currentLanguage, registered in
// that order.

#include <lua.h>

namespace qh {

void registerLanguageFunctions(lua_State* L);

}  // namespace qh
