#include "script/class_shell.h"

#include <lauxlib.h>

#include "script/lua_environment.h"

namespace qh {

std::map<std::string, int, std::less<>> classRegistry;

namespace {

// The class metatable M. Getters are looked up first and "V_" is read raw:
// reading t.V_ here would recurse through __index while "V_" is nil.
constexpr std::string_view kClassTemplate = R"(local rawget, rawset = rawget, rawset
local M = {}
function M.__index(t, k)
  local g = M.G[k]
  if g ~= nil then
    local v = rawget(t, "V_")
    if v then return (g(v)) end
  end
  local r = rawget(t, k)
  if r ~= nil then return r end
  return M[k]
end
function M.__newindex(t, k, v)
  local s = M.S[k]
  if s ~= nil then
    local n = rawget(t, "V_")
    if n then s(n, v) return end
  end
  rawset(t, k, v)
end
return M
)";

void setRawField(lua_State* L, int table, const std::string& key) {
  lua_pushlstring(L, key.data(), key.size());
  lua_insert(L, -2);
  lua_rawset(L, table);
}

// __gc of instances; upvalue 1 is the class finaliser, upvalue 2 the class
// metatable. Scripts can reach it as i.__gc: anything but an instance of this
// very class is ignored, so no foreign or non-table value reaches the class
// finaliser.
int instanceFinaliser(lua_State* L) {
  if (!lua_istable(L, 1) || !lua_getmetatable(L, 1)) return 0;
  const bool ownClass = lua_rawequal(L, -1, lua_upvalueindex(2));
  lua_settop(L, 1);
  if (!ownClass) return 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushliteral(L, "V_");
  lua_rawget(L, 1);
  pcallWarn(L, 1, 0);
  lua_pushliteral(L, "V_");
  lua_pushnil(L);
  lua_rawset(L, 1);
  return 0;
}

bool isKeyV(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  std::size_t length = 0;
  const char* key = lua_tolstring(L, index, &length);
  return length == 2 && key[0] == 'V' && key[1] == '_';
}

}  // namespace

ClassShell::ClassShell(std::string className, lua_CFunction finaliser)
    : className_(std::move(className)), finaliser_(finaliser) {}

void ClassShell::addProperty(std::string name, lua_CFunction getter, lua_CFunction setter) {
  properties_.push_back({std::move(name), getter, setter});
}

void ClassShell::addGlobalMethod(std::string methodName, std::string globalName) {
  globalMethods_.push_back({std::move(methodName), std::move(globalName)});
}

void ClassShell::addNativeMethod(std::string name, lua_CFunction method) {
  nativeMethods_.push_back({std::move(name), method});
}

void ClassShell::inherit(const ClassShell& base) {
  properties_.insert(properties_.end(), base.properties_.begin(), base.properties_.end());
  globalMethods_.insert(globalMethods_.end(), base.globalMethods_.begin(),
                        base.globalMethods_.end());
  nativeMethods_.insert(nativeMethods_.end(), base.nativeMethods_.begin(),
                        base.nativeMethods_.end());
  if (finaliser_ == nullptr) finaliser_ = base.finaliser_;
}

bool ClassShell::registerClass(lua_State* L) const {
  if (!runChunk(L, kClassTemplate.data(), kClassTemplate.size(), className_, 0, 1) ||
      !lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  const int metatable = lua_gettop(L);
  lua_pushboolean(L, 0);
  setRawField(L, metatable, "__metatable");

  lua_newtable(L);
  for (const Property& property : properties_) {
    if (property.getter == nullptr) continue;
    lua_pushcfunction(L, property.getter);
    setRawField(L, metatable + 1, property.name);
  }
  setRawField(L, metatable, "G");
  lua_newtable(L);
  for (const Property& property : properties_) {
    if (property.setter == nullptr) continue;
    lua_pushcfunction(L, property.setter);
    setRawField(L, metatable + 1, property.name);
  }
  setRawField(L, metatable, "S");

  for (const NativeMethod& method : nativeMethods_) {
    lua_pushcfunction(L, method.method);
    setRawField(L, metatable, method.name);
  }
  for (const GlobalMethod& method : globalMethods_) {
    lua_getglobal(L, method.globalName.c_str());
    setRawField(L, metatable, method.methodName);
  }
  if (finaliser_ != nullptr) {
    lua_pushcfunction(L, finaliser_);
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, instanceFinaliser, 2);
    setRawField(L, metatable, "__gc");
  }
  lua_pushlstring(L, className_.data(), className_.size());
  setRawField(L, metatable, "_CLASSQH");

  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  auto [entry, inserted] = classRegistry.try_emplace(className_, reference);
  if (!inserted) {
    luaL_unref(L, LUA_REGISTRYINDEX, entry->second);
    entry->second = reference;
  }
  return true;
}

bool pushClassInstance(lua_State* L, std::string_view className, int shellIndex) {
  const auto found = classRegistry.find(className);
  if (found == classRegistry.end()) return false;
  int shell = 0;
  if (shellIndex != 0) {
    shell = lua_absindex(L, shellIndex);
    checkClassShell(L, shell);
    if (!lua_istable(L, shell)) shell = 0;
  }
  const int native = lua_gettop(L);
  lua_createtable(L, 0, 1);
  const int instance = native + 1;
  lua_pushliteral(L, "V_");
  lua_pushvalue(L, native);
  lua_rawset(L, instance);
  lua_rawgeti(L, LUA_REGISTRYINDEX, found->second);
  lua_setmetatable(L, instance);
  if (shell != 0) {
    lua_pushnil(L);
    while (lua_next(L, shell) != 0) {
      // A shell's "V_" would replace the native value and orphan its record.
      if (isKeyV(L, -2)) {
        lua_pop(L, 1);
        continue;
      }
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_settable(L, instance);
    }
  }
  lua_remove(L, native);
  return true;
}

void checkClassShell(lua_State* L, int shellIndex) {
  if (shellIndex != 0 && lua_getmetatable(L, shellIndex)) raiseLuaError(L, "invalid class shell");
}

void checkShellOrNone(lua_State* L, int shellIndex) {
  if (lua_istable(L, shellIndex)) {
    checkClassShell(L, shellIndex);
    return;
  }
  lua_pushnil(L);
  lua_replace(L, shellIndex);
}

void pushInstanceValue(lua_State* L, int index) {
  if (!lua_istable(L, index)) {
    lua_pushnil(L);
    return;
  }
  lua_getfield(L, index, "V_");
}

void getInstanceValue(lua_State* L) { pushInstanceValue(L, 1); }

void* checkInstanceRecord(lua_State* L, int index, const RecordTag& tag) {
  index = lua_absindex(L, index);
  pushInstanceValue(L, index);
  void* record = checkRecord(L, -1, tag, index);
  lua_pop(L, 1);
  return record;
}

}  // namespace qh
