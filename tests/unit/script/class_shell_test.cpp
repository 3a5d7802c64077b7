#include "script/class_shell.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <string>
#include <vector>

#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;

class ClassShells : public testing::Test {
 protected:
  void SetUp() override { test::registerTestClasses(state.L); }
  test::ScriptState state;
};

TEST_F(ClassShells, InstancesSeenFromLua) {
  struct Case {
    const char* snippet;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"local i = makeThing({value = 5, tag = true}) "
       "return i.value, rawget(i, 'value'), rawget(i, 'tag')",
       "5.0, nil, true"},
      {"local i = makeThing({id = 'mine'}) return i.id, rawget(i, 'id')", "mine, mine"},
      {"local i = makeThing() i.id = 3 return rawget(i, 'id'), i.id", "3, 3"},
      {"local i = makeThing() i.__gc(i) i.value = 9 "
       "return i.value, rawget(i, 'value'), i.missing, i.id",
       "9, 9, nil, nil"},
      {"local i = makeThing() i.value = 2.5 return i.value, rawget(i, 'value')", "2.5, nil"},
      {"local i = makeThing() return i._CLASSQH, type(i.G), type(i.G.value), type(i.S.id)",
       "TestThing, table, function, nil"},
      {"local i = makeThing() return i:Describe() == 'thing ' .. i.id", "true"},
      {"local i = makeThing() i.extra = {} return type(rawget(i, 'extra'))", "table"},
      {"local i = makeThing() return rawequal == nil, i.unknown", "true, nil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(state.L, c.snippet), c.result) << c.snippet;
  }
}

TEST_F(ClassShells, GlobalMethodBindsAtRegistration) {
  ClassShell late("Late");
  late.addGlobalMethod("Go", "defineLater");
  ASSERT_TRUE(late.registerClass(state.L));
  evaluate(state.L, "function defineLater() return 1 end");
  lua_pushinteger(state.L, 1);
  ASSERT_TRUE(pushClassInstance(state.L, "Late", 0));
  lua_setglobal(state.L, "late");
  EXPECT_EQ(evaluate(state.L, "return late.Go, rawget(late, 'V_')"), "nil, 1");
}

TEST_F(ClassShells, PushInstanceShellIndexAndUnknownClass) {
  lua_State* L = state.L;
  evaluate(L, "shell = {tag = 1}");
  lua_getglobal(L, "shell");
  lua_pushinteger(L, 42);
  ASSERT_TRUE(pushClassInstance(L, "OtherThing", -2));  // the value below the native value
  EXPECT_EQ(lua_gettop(L), 2);
  lua_setglobal(L, "made");
  EXPECT_EQ(evaluate(L, "return made.tag, rawget(made, 'V_'), made._CLASSQH"), "1, 42, OtherThing");
  lua_settop(L, 0);

  test::CapturedOutput output;
  lua_pushinteger(L, 7);
  EXPECT_FALSE(pushClassInstance(L, "Nobody", 0));
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_tointeger(L, 1), 7);
  EXPECT_EQ(output.text(), "");
  lua_settop(L, 0);

  for (const char* argument : {"5", "{}", "{V_ = 3}"}) {
    evaluate(L, std::string("probe = ") + argument);
    lua_getglobal(L, "probe");
    getInstanceValue(L);
    EXPECT_EQ(lua_gettop(L), 2) << argument;
    EXPECT_EQ(lua_isnil(L, -1), std::string(argument) != "{V_ = 3}") << argument;
    lua_settop(L, 0);
  }
}

TEST_F(ClassShells, ReRegistrationReplacesForLaterInstances) {
  lua_State* L = state.L;
  evaluate(L, "before = makeOther()");
  ClassShell replacement("OtherThing");
  replacement.addGlobalMethod("Hello", "tostring");
  ASSERT_TRUE(replacement.registerClass(L));
  lua_pushinteger(L, 1);
  ASSERT_TRUE(pushClassInstance(L, "OtherThing", 0));
  lua_setglobal(L, "after");
  EXPECT_EQ(evaluate(L, "return before.Hello, type(after.Hello), before.value"),
            "nil, function, 0.0");
  EXPECT_EQ(classRegistry.size(), 2u);
}

int raisingFinaliser(lua_State* L) {
  lua_pushliteral(L, "finaliser failed");
  return lua_error(L);
}

int countedFinaliser(lua_State* L) {
  lua_getglobal(L, "finalised");
  lua_pushvalue(L, 1);
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  return 0;
}

template <const char* Text>
int constantGetter(lua_State* L) {
  lua_pushstring(L, Text);
  return 1;
}
constexpr char kBase[] = "base";
constexpr char kOwn[] = "own";

TEST_F(ClassShells, FinalisersAndInheritance) {
  lua_State* L = state.L;
  evaluate(L, "finalised = {}");
  ClassShell base("Base", countedFinaliser);
  base.addProperty("a", constantGetter<kBase>, nullptr);
  base.addProperty("b", constantGetter<kBase>, nullptr);
  base.addGlobalMethod("Name", "tostring");

  ClassShell heir("Heir");  // no finaliser of its own: takes the base's
  heir.addProperty("a", constantGetter<kOwn>, nullptr);
  heir.addProperty("c", constantGetter<kOwn>, nullptr);
  heir.inherit(base);
  ClassShell raiser("Raiser", raisingFinaliser);
  raiser.inherit(base);  // keeps its own finaliser
  ASSERT_TRUE(heir.registerClass(L));
  ASSERT_TRUE(raiser.registerClass(L));

  for (const char* name : {"Heir", "Raiser"}) {
    lua_pushstring(L, name);  // the native value
    ASSERT_TRUE(pushClassInstance(L, name, 0));
    lua_setglobal(L, name);
  }
  // The base's "a" comes after the heir's own and wins.
  EXPECT_EQ(evaluate(L, "return Heir.a, Heir.b, Heir.c, type(Heir.Name)"),
            "base, base, own, function");

  test::forgetLogRepeats();
  test::CapturedOutput output;
  evaluate(L, "keep = Raiser Heir = nil Raiser = nil");
  lua_gc(L, LUA_GCCOLLECT);
  EXPECT_EQ(evaluate(L, "return #finalised, finalised[1], rawget(keep, 'V_')"), "1, Heir, Raiser");
  EXPECT_EQ(output.text(), "");
  evaluate(L, "keep.__gc(keep)");  // the raising finaliser, run once more by hand
  evaluate(L, "rawset(keep, 'V_', 'again') keep.__gc(keep)");
  EXPECT_EQ(output.text(), "WARNING: finaliser failed\n(Suppressed a repeated message)\n");
  EXPECT_EQ(evaluate(L, "return rawget(keep, 'V_')"), "nil");
}

}  // namespace
}  // namespace qh
