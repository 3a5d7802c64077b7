/*
 * Lets scripts read the language list and choose from it, copying names into Lua strings and
 * raising a Lua error for an unknown name.
 */
#include "script/languages_lua.h"

#include <lauxlib.h>

#include <string>

#include "script/languages.h"

namespace qh {
namespace {

int currentLanguage(lua_State* L) {
  const std::string& name = currentLanguageName();
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int getLanguages(lua_State* L) {
  const std::vector<std::string>& list = languageList();
  lua_createtable(L, static_cast<int>(list.size()), 0);
  lua_Integer index = 0;
  for (const std::string& name : list) {
    lua_pushlstring(L, name.data(), name.size());
    // The pushed name puts the table at -2; the increment comes first, so entries start at 1.
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int setLanguage(lua_State* L) {
  std::size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  // A missing argument or one that is neither string nor number becomes the empty name, which
  // selects index 0.
  const std::string_view name = text ? std::string_view(text, length) : std::string_view();
  if (selectLanguage(name)) return 0;
  // The message is joined on the Lua stack, so no C++ string is alive when lua_error leaves the
  // function.
  lua_pushstring(L, "Invalid language ");
  lua_pushlstring(L, name.data(), name.size());
  lua_concat(L, 2);
  return lua_error(L);
}

}  // namespace

void registerLanguageFunctions(lua_State* L) {
  lua_register(L, "getLanguages", getLanguages);
  lua_register(L, "setLanguage", setLanguage);
  lua_register(L, "currentLanguage", currentLanguage);
}

}  // namespace qh
