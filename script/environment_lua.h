#pragma once

#include <lua.h>

namespace qh {

// The globals print and warn. Strings and numbers give their text, any other
// value the empty text. print joins its arguments with tabs and writes the
// line unleveled; warn logs its first argument alone as a WARNING.
int enginePrint(lua_State* L);
int engineWarn(lua_State* L);

}  // namespace qh
