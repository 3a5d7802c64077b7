#pragma once

// How the input globals read their arguments: names as lua_tolstring gives
// them (numbers as their text, anything else as the empty name), integers
// as lua_tointegerx gives them (0 when not exactly an integer).

#include <lua.h>

#include <cstdint>
#include <string_view>

namespace qh {

// A number argument is converted in place, as lua_tolstring does; only
// safe for values the caller owns on the stack (arguments, copies).
inline std::string_view nameArgument(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

inline lua_Integer integerArgument(lua_State* L, int index) {
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  return isInteger ? value : 0;
}

// Player numbers count by their low 8 bits: 256 is player 0, -1 player 255.
inline std::uint8_t playerArgument(lua_State* L, int index) {
  return static_cast<std::uint8_t>(static_cast<lua_Unsigned>(integerArgument(L, index)));
}

// Source ids are cut to 32 bits.
inline std::int32_t sourceArgument(lua_State* L, int index) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(integerArgument(L, index)));
}

}  // namespace qh
