#pragma once

// Native classes for Lua. A ClassShell describes a class (properties with
// native getter and setter, methods, finaliser); registerClass turns it into a
// class metatable. Instances are plain tables holding the native value raw in
// "V_" and carrying the class metatable: reading a property calls its getter
// with that value, writing one calls its setter, i:m(...) calls the method.

#include <lua.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "resources/native_record.h"

namespace qh {

class ClassShell {
 public:
  // `finaliser` (or none) is called with the instance's "V_" value, nil
  // included, when an instance is collected.
  explicit ClassShell(std::string className, lua_CFunction finaliser = nullptr);

  // Either function may be null.
  void addProperty(std::string name, lua_CFunction getter, lua_CFunction setter);
  // i:method(...) calls the global `globalName` (its value at registration)
  // with the instance first.
  void addGlobalMethod(std::string methodName, std::string globalName);
  void addNativeMethod(std::string name, lua_CFunction method);
  // Appends copies of the base's properties, global methods and native methods,
  // in that order, and takes over its finaliser when this shell has none.
  void inherit(const ClassShell& base);

  // Builds the class metatable and enters it in classRegistry, replacing an
  // earlier class of that name. False (nothing registered) when the template
  // failed.
  bool registerClass(lua_State* L) const;

  const std::string& className() const { return className_; }

 private:
  struct Property {
    std::string name;
    lua_CFunction getter;
    lua_CFunction setter;
  };
  struct GlobalMethod {
    std::string methodName;
    std::string globalName;
  };
  struct NativeMethod {
    std::string name;
    lua_CFunction method;
  };

  std::string className_;
  std::vector<Property> properties_;
  std::vector<GlobalMethod> globalMethods_;
  std::vector<NativeMethod> nativeMethods_;
  lua_CFunction finaliser_;
};

// Class name to the registry reference of its metatable. Written at start-up,
// then only read; emptied when the state closes.
extern std::map<std::string, int, std::less<>> classRegistry;

// Replaces the native value on top by a new instance of `className` and
// returns true. `shellIndex` is 0 for none, or the index of a table of initial
// fields (negative indices count from the top before the instance exists; -2
// is the value below the native value). Fields are assigned with metamethods,
// so property names run their setters; "V_" is skipped. A shell with a
// metatable raises "invalid class shell"; any other non-table adds nothing.
// An unknown class leaves the stack unchanged and returns false.
bool pushClassInstance(lua_State* L, std::string_view className, int shellIndex);

// Raises "invalid class shell" when the value at `shellIndex` (not 0) has a
// metatable. Makers that allocate a record call it first, so a bad shell does
// not leave the record behind.
void checkClassShell(lua_State* L, int shellIndex);
// The same for a maker whose shell is any value: one that is not a table is
// replaced by nil, no shell (a string's metatable is no shell's).
void checkShellOrNone(lua_State* L, int shellIndex);

// Pushes the field "V_" of argument 1 when it is a table and the field is not
// nil, else nil.
void getInstanceValue(lua_State* L);
// The same for the value at `index`.
void pushInstanceValue(lua_State* L, int index);

// Pushes what value[key] gives with ordinary Lua indexing (metamethods
// included) and returns true, where raw reads alone can tell: tables,
// "__index" tables and the class metatables' own "__index", as long as no
// getter would run. Otherwise pushes nothing and returns false: only the Lua
// look-up can tell (an "__index" function of a script's, a getter, a value
// that is no table). Runs no Lua code, raises nothing and allocates nothing,
// so it may be called where no error may unwind. `key` is a stack index.
bool peekField(lua_State* L, int value, int key);

// What peekFieldType learned of one class for one key: what the class
// metatable itself answers, and whether a getter of that name would run for
// an instance holding a truthy "V_". Valid only while no Lua code runs and
// nothing changes a table: forget() it whenever that may have happened.
struct ClassFieldMemo {
  const void* classMetatable = nullptr;  // none while forgotten
  int type = LUA_TNONE;                  // of the class's answer; LUA_TNONE: unsure
  bool getterNamed = false;
  void forget() { classMetatable = nullptr; }
};

// The Lua type of what value[key] gives, as peekField finds it, or
// LUA_TNONE where only the Lua look-up can tell; pushes nothing. With a
// memo, an instance of the class it remembers costs a read of the
// instance's own field alone; an instance of another class teaches it that
// class. The same guarantees as peekField.
int peekFieldType(lua_State* L, int value, int key, ClassFieldMemo* memo);

// The record of the tag's class held by the instance at `index` (its "V_"),
// for functions and methods that receive instances. Raises the check error,
// naming `index`, for anything else.
void* checkInstanceRecord(lua_State* L, int index, const RecordTag& tag);

}  // namespace qh
