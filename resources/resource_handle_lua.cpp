/*
 * Lets scripts find or create the record for a kind and name and get it as a bare handle. Both
 * entry points share pushBareHandleOf, which checks and converts the arguments before calling
 * getResource; they differ only in the kind text stored.
 */
#include "resources/resource_handle_lua.h"

#include <lauxlib.h>

#include <exception>
#include <string>
#include <string_view>

#include "resources/engine_userdata.h"
#include "resources/resource_handle.h"
#include "resources/resource_kind.h"

namespace qh {
namespace {

bool isText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

std::string_view argumentText(lua_State* L, int index) {
  std::size_t length = 0;
  // A number is converted to a string in its own stack slot, so 12 gives "12"; the view stays
  // valid while that slot holds the string.
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

int pushBareHandleOf(lua_State* L, bool fileHandle) {
  if (!isText(L, 1)) raiseResourceArgumentError(L, luaL_typename(L, 1), 1);
  if (!isText(L, 2)) raiseArgumentError(L, luaL_typename(L, 2), "string", 2);
  // Both texts are read (numbers converted) before anything is locked.
  const std::string_view kind = argumentText(L, 1);
  const std::string_view name = argumentText(L, 2);
  // Tested before getResource, so a misspelt kind creates no record.
  if (resourceKinds.find(kind) == resourceKinds.end()) {
    raiseResourceArgumentError(L, lua_tostring(L, 1), 1);
  }
  Resource* resource = nullptr;
  try {
    resource = getResource(kind, name);
  } catch (const std::exception& failure) {
    lua_pushstring(L, failure.what());
    lua_error(L);
  }
  // A file handle for kind "Image" still points at the Image record; only its tag reads "File".
  pushBareHandle(L, resource, fileHandle ? fileHandleKind : resource->kindName.c_str());
  return 1;
}

}  // namespace

int getBareResourceHandle(lua_State* L) { return pushBareHandleOf(L, false); }

int getBareFileHandle(lua_State* L) { return pushBareHandleOf(L, true); }

}  // namespace qh
