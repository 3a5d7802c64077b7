/*
 * Lets Lua scripts open resources, compare them, turn them into file handles and ask whether
 * loading is done. registerResourceApi installs the functions as globals; they read arguments from
 * the Lua stack and push one result or raise a Lua error, except the setter, which only stores a
 * flag. Comparison and conversion share one filter that turns unsuitable arguments into null, so
 * they need to test only a pointer.
 */
#include "resources/resource_lua.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "resources/engine_userdata.h"
#include "resources/native_record.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"

namespace qh {

bool autoGC = true;

namespace {

// A string or a number as its text; anything else is the empty text.
std::string argumentTextOrEmpty(lua_State* L, int index) {
  const int type = lua_type(L, index);
  // lua_tolstring returns null for other types, and building a std::string from null is undefined,
  // so the type is tested first.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string(text, length);
}

// The engine userdata at `index` when it stands for a Resource.
const EngineUserdata* resourceUserdata(lua_State* L, int index) {
  const EngineUserdata* userdata = toEngineUserdata(L, index);
  if (!userdata || userdata->pointer == nullptr || isRecordTag(userdata->kind)) return nullptr;
  return userdata;
}

}  // namespace

int luaSetAutoGC(lua_State* L) {
  autoGC = lua_toboolean(L, 1);
  return 0;
}

int luaOpenResource(lua_State* L) {
  // One argument gives a file-kind handle; any other count is read as kind and name, a missing one
  // counting as empty text.
  if (lua_gettop(L) == 1) return pushResourceHandle(L, checkResourceFirst(L, fileHandleKind));
  // Declared outside the block so that both strings are destroyed before lua_error, which may
  // leave by longjmp and skip destructors.
  Resource* resource;
  {
    // Converted before anything is locked: a Lua allocation may run a finaliser.
    const std::string kind = argumentTextOrEmpty(L, 1);
    const std::string name = argumentTextOrEmpty(L, 2);
    resource = findRegisteredResource(kind, name);
  }
  if (!resource) {
    lua_pushliteral(L, "invalid");
    return lua_error(L);
  }
  return pushResourceHandle(L, resource);
}

int luaIsSameResource(lua_State* L) {
  const EngineUserdata* a = resourceUserdata(L, 1);
  const EngineUserdata* b = resourceUserdata(L, 2);
  // Only the pointers count: handles of different kinds to one Resource are the same, while nil
  // compared with nil gives false.
  lua_pushboolean(L, a && b && a->pointer == b->pointer);
  return 1;
}

int luaToFile(lua_State* L) {
  const EngineUserdata* userdata = resourceUserdata(L, 1);
  const bool isResourceKind =
      userdata && std::find(resourceKindTable.begin(), resourceKindTable.end(),
                            std::string_view(userdata->kind)) != resourceKindTable.end();
  if (!isResourceKind) {
    lua_pushliteral(L, "Expected resource");
    return lua_error(L);
  }
  // The cast relies on the kind check above, since lua_error does not return.
  pushBareHandle(L, static_cast<Resource*>(userdata->pointer), fileHandleKind);
  return 1;
}

int luaIsFile(lua_State* L) {
  const EngineUserdata* userdata = resourceUserdata(L, 1);
  lua_pushboolean(L, userdata && std::strcmp(userdata->kind, fileHandleKind) == 0);
  return 1;
}

int luaAreResourcesReady(lua_State* L) {
  lua_pushboolean(L, areResourcesReady());
  return 1;
}

void registerResourceApi(lua_State* L) {
  lua_register(L, "setAutoGC", luaSetAutoGC);
  lua_register(L, "openResource", luaOpenResource);
  lua_register(L, "isSameResource", luaIsSameResource);
  lua_register(L, "toFile", luaToFile);
  lua_register(L, "isFile", luaIsFile);
  lua_register(L, "areResourcesReady", luaAreResourcesReady);
}

}  // namespace qh
