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

void setRawShellField(lua_State* L, int table, const std::string& key) {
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

// Registry key (by its address) of the look-up table of peekField: the
// strings it reads with ([1] "__index", [2] "G", [3] "V_", anchored so that no
// look-up makes a string), and every class metatable's own "__index"
// function as a key to that metatable, its upvalue M.
const char kLookupTableKey = 0;
enum : lua_Integer { kIndexName = 1, kGettersName = 2, kValueName = 3 };
// Bounds the raw reads of one peek: a longer chain (or a loop) is left to Lua.
constexpr int kPeekSteps = 32;

// Pushes the look-up table, made on first use.
void pushLookupTable(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kLookupTableKey) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 3, 16);
  lua_pushliteral(L, "__index");
  lua_rawseti(L, -2, kIndexName);
  lua_pushliteral(L, "G");
  lua_rawseti(L, -2, kGettersName);
  lua_pushliteral(L, "V_");
  lua_rawseti(L, -2, kValueName);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kLookupTableKey);
}

// Pushes value[key] and returns true when raw reads can tell; else leaves
// the stack as it was. Follows Lua's indexing: a raw hit, else the
// metatable's "__index": none gives nil, a table is indexed in turn, and the
// class template's function is replayed (below). `value`, `key` and
// `lookup` are absolute indices.
bool peekIndex(lua_State* L, int value, int key, int lookup, int& steps) {
  const int base = lua_gettop(L);
  if (!lua_checkstack(L, 6)) return false;
  lua_pushvalue(L, value);
  // Stack from t: the table being indexed, then its raw value at the key,
  // its metatable, the metatable's "__index" (or the class metatable M),
  // M.G and M.G[key].
  const int t = base + 1, raw = t + 1, meta = t + 2, handler = t + 3, getters = t + 4;
  for (; steps > 0 && lua_type(L, t) == LUA_TTABLE; --steps) {
    lua_pushvalue(L, key);
    if (lua_rawget(L, t) != LUA_TNIL || !lua_getmetatable(L, t)) break;  // the answer in raw
    lua_rawgeti(L, lookup, kIndexName);
    const int type = lua_rawget(L, meta);
    if (type == LUA_TNIL) break;  // nil, in raw
    if (type == LUA_TTABLE) {
      lua_copy(L, handler, t);  // indexed next
      lua_settop(L, t);
      continue;
    }
    if (type != LUA_TFUNCTION || lua_rawget(L, lookup) != LUA_TTABLE) {
      lua_settop(L, base);
      return false;
    }
    // The class template's __index(t, k), M now at `handler`: M.G[k] is a
    // getter that runs when t holds a truthy "V_"; else (t[k] raw being nil)
    // the answer is M[k].
    lua_rawgeti(L, lookup, kGettersName);
    if (lua_rawget(L, handler) != LUA_TTABLE || !peekIndex(L, getters, key, lookup, steps)) {
      lua_settop(L, base);
      return false;
    }
    if (lua_type(L, -1) != LUA_TNIL) {
      lua_rawgeti(L, lookup, kValueName);
      lua_rawget(L, t);
      if (lua_toboolean(L, -1)) {
        lua_settop(L, base);
        return false;
      }
    }
    lua_copy(L, handler, t);
    lua_settop(L, t);
  }
  if (lua_gettop(L) == t) {  // the steps ran out or t is no table
    lua_settop(L, base);
    return false;
  }
  lua_copy(L, raw, t);
  lua_settop(L, t);
  return true;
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
  if (!runEngineChunk(L, kClassTemplate.data(), kClassTemplate.size(), className_, 0, 1) ||
      !lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  const int metatable = lua_gettop(L);
  // The template's __index, known to peekField by its identity.
  pushLookupTable(L);
  lua_pushliteral(L, "__index");
  lua_rawget(L, metatable);
  lua_pushvalue(L, metatable);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_pushboolean(L, 0);
  setRawShellField(L, metatable, "__metatable");

  lua_newtable(L);
  for (const Property& property : properties_) {
    if (property.getter == nullptr) continue;
    lua_pushcfunction(L, property.getter);
    setRawShellField(L, metatable + 1, property.name);
  }
  setRawShellField(L, metatable, "G");
  lua_newtable(L);
  for (const Property& property : properties_) {
    if (property.setter == nullptr) continue;
    lua_pushcfunction(L, property.setter);
    setRawShellField(L, metatable + 1, property.name);
  }
  setRawShellField(L, metatable, "S");

  for (const NativeMethod& method : nativeMethods_) {
    lua_pushcfunction(L, method.method);
    setRawShellField(L, metatable, method.name);
  }
  for (const GlobalMethod& method : globalMethods_) {
    lua_getglobal(L, method.globalName.c_str());
    setRawShellField(L, metatable, method.methodName);
  }
  if (finaliser_ != nullptr) {
    lua_pushcfunction(L, finaliser_);
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, instanceFinaliser, 2);
    setRawShellField(L, metatable, "__gc");
  }
  lua_pushlstring(L, className_.data(), className_.size());
  setRawShellField(L, metatable, "_CLASSQH");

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

bool peekField(lua_State* L, int value, int key) {
  value = lua_absindex(L, value);
  key = lua_absindex(L, key);
  if (!lua_checkstack(L, 2)) return false;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kLookupTableKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  const int lookup = lua_gettop(L);
  int steps = kPeekSteps;
  if (!peekIndex(L, value, key, lookup, steps)) {
    lua_pop(L, 1);
    return false;
  }
  lua_remove(L, lookup);
  return true;
}

namespace {

// With `lookup` and the class metatable M (both absolute indices) of an
// instance: what M's __index gives any instance without a raw value at the
// key, when raw reads can tell.
void learnClass(lua_State* L, int lookup, int metatable, int key, ClassFieldMemo& memo) {
  const int top = lua_gettop(L);
  int steps = kPeekSteps;
  memo.classMetatable = lua_topointer(L, metatable);
  memo.type = LUA_TNONE;
  memo.getterNamed = false;
  lua_rawgeti(L, lookup, kGettersName);
  if (lua_rawget(L, metatable) == LUA_TTABLE && peekIndex(L, top + 1, key, lookup, steps)) {
    memo.getterNamed = !lua_isnil(L, -1);
    if (peekIndex(L, metatable, key, lookup, steps)) memo.type = lua_type(L, -1);
  }
  lua_settop(L, top);
}

// Whether the table at `value` (no raw value at the key, its metatable on
// top) is a direct instance of a class: its metatable's "__index" is that
// metatable's own template function.
bool isClassInstanceMetatable(lua_State* L, int lookup) {
  const int metatable = lua_gettop(L);
  lua_rawgeti(L, lookup, kIndexName);
  const bool found = lua_rawget(L, metatable) == LUA_TFUNCTION &&
                     lua_rawget(L, lookup) == LUA_TTABLE && lua_rawequal(L, -1, metatable);
  lua_settop(L, metatable);
  return found;
}

int peekedType(lua_State* L, int value, int key) {
  if (!peekField(L, value, key)) return LUA_TNONE;
  const int type = lua_type(L, -1);
  lua_pop(L, 1);
  return type;
}

}  // namespace

int peekFieldType(lua_State* L, int value, int key, ClassFieldMemo* memo) {
  value = lua_absindex(L, value);
  key = lua_absindex(L, key);
  if (!lua_checkstack(L, 6)) return LUA_TNONE;
  const int top = lua_gettop(L);
  if (memo && lua_type(L, value) == LUA_TTABLE) {
    lua_pushvalue(L, key);
    const int raw = lua_rawget(L, value);
    if (raw != LUA_TNIL || !lua_getmetatable(L, value)) {
      lua_settop(L, top);
      return raw;
    }
    if (memo->classMetatable != lua_topointer(L, -1)) {
      // Another class (or none): learn it when it is one.
      if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kLookupTableKey) != LUA_TTABLE) {
        lua_settop(L, top);
        return LUA_TNONE;
      }
      const int lookup = lua_gettop(L);
      lua_pushvalue(L, top + 2);
      if (isClassInstanceMetatable(L, lookup)) learnClass(L, lookup, top + 2, key, *memo);
      lua_settop(L, top + 2);
      if (memo->classMetatable != lua_topointer(L, -1)) {
        lua_settop(L, top);
        return peekedType(L, value, key);
      }
    }
    int type = memo->type;
    if (memo->getterNamed && type != LUA_TNONE) {
      // The getter runs for an instance that holds a truthy "V_".
      lua_rawgetp(L, LUA_REGISTRYINDEX, &kLookupTableKey);
      lua_rawgeti(L, -1, kValueName);
      lua_rawget(L, value);
      if (lua_toboolean(L, -1)) type = LUA_TNONE;
    }
    lua_settop(L, top);
    return type;
  }
  return peekedType(L, value, key);
}

void* checkInstanceRecord(lua_State* L, int index, const RecordTag& tag) {
  index = lua_absindex(L, index);
  pushInstanceValue(L, index);
  void* record = checkRecord(L, -1, tag, index);
  lua_pop(L, 1);
  return record;
}

}  // namespace qh
