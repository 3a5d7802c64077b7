/*
 * Turns script values into text and writes them to the log, building and logging that text inside
 * guardBinding.
 */
#include "script/environment_lua.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

std::string_view argumentText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  std::size_t length = 0;
  // A number's stack slot is rewritten as a string here, and the returned view points into that
  // string, so it holds only while the value stays in its slot.
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

}  // namespace

int enginePrint(lua_State* L) {
  const int count = lua_gettop(L);
  return guardBinding(L, [&] {
    std::string line(argumentText(L, 1));
    for (int index = 2; index <= count; ++index) {
      line += '\t';
      line += argumentText(L, index);
    }
    printLine(line);
    return 0;
  });
}

int engineWarn(lua_State* L) {
  const std::string_view text = argumentText(L, 1);
  return guardBinding(L, [&] {
    // The script's own words, as print's: no place in front.
    logPlacedMessage("WARNING", {}, text, 2);
    return 0;
  });
}

}  // namespace qh
