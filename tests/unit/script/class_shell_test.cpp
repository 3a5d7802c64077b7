#include "script/class_shell.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <string>
#include <utility>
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
  // Called from a line of a chunk ("=test"), the error names it.
  EXPECT_EQ(output.text(), "WARNING: test:1: finaliser failed\n(Suppressed a repeated message)\n");
  EXPECT_EQ(evaluate(L, "return rawget(keep, 'V_')"), "nil");
}

// What the Lua look-up gives for probe[key], and how many counted functions
// (ran()) it ran; "error" when it raised.
std::pair<std::string, int> luaLookup(lua_State* L) {
  const int before = std::stoi(evaluate(L, "return runs"));
  const std::string value = evaluate(L, "return probe[key]");
  return {value.rfind("error:", 0) == 0 ? "error" : value,
          std::stoi(evaluate(L, "return runs")) - before};
}

// peekField answers exactly as the Lua look-up where it is sure, and without
// running anything; wherever the look-up would run a function (or raise) it
// is not sure and leaves the stack alone.
TEST_F(ClassShells, PeekedFieldsAreWhatTheLuaLookUpGives) {
  lua_State* L = state.L;
  ASSERT_EQ(evaluate(L,
                     "runs = 0 function ran() runs = runs + 1 end"
                     " function handler() end"
                     " thing = makeThing() thing.Own = handler"
                     " cleared = makeThing() cleared.__gc(cleared)"
                     " function chain(n, last) local t = last"
                     "   for i = 1, n do t = setmetatable({}, {__index = t}) end return t end"),
            "");
  struct Case {
    const char* probe;
    const char* key;
    bool sure;
  };
  const std::vector<Case> cases = {
      {"{PreSolve = handler}", "PreSolve", true},
      {"{}", "PreSolve", true},
      {"{PreSolve = false}", "PreSolve", true},
      {"setmetatable({}, {__newindex = ran})", "PreSolve", true},
      {"chain(3, {PreSolve = handler})", "PreSolve", true},
      {"chain(3, {})", "PreSolve", true},
      {"setmetatable({PreSolve = 1}, {__index = function() ran() end})", "PreSolve", true},
      {"setmetatable({}, {__index = function() ran() return handler end})", "PreSolve", false},
      {"setmetatable({}, {__index = rawget})", "PreSolve", false},
      {"setmetatable({}, {__index = 5})", "PreSolve", false},
      {"setmetatable({}, {__index = 'text'})", "len", false},
      {"chain(3, setmetatable({}, {__index = function() ran() end}))", "PreSolve", false},
      // Past the peek's bound, and a loop Lua itself gives up on.
      {"chain(40, {PreSolve = handler})", "PreSolve", false},
      {"(function() local t = {} return setmetatable(t, {__index = t}) end)()", "x", false},
      // Class instances: their fields, the class's methods and name, and
      // no getter run.
      {"thing", "PreSolve", true},
      {"thing", "Own", true},
      {"thing", "Describe", true},
      {"thing", "_CLASSQH", true},
      {"thing", "G", true},
      {"thing", "value", false},
      {"cleared", "value", true},
      {"chain(2, thing)", "Describe", true},
      {"chain(2, thing)", "Own", true},
      {"chain(2, thing)", "value", false},
      // The class's __index borrowed by a table of a script's: its own "V_"
      // decides whether the getter runs.
      {"setmetatable({}, {__index = thing.__index})", "value", true},
      {"setmetatable({V_ = 1}, {__index = thing.__index})", "value", false},
      {"setmetatable({V_ = false}, {__index = thing.__index})", "value", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.probe) + " [" + c.key + "]");
    ASSERT_EQ(evaluate(L, std::string("probe = ") + c.probe + " key = '" + c.key + "'"), "");
    const auto [expected, luaRuns] = luaLookup(L);
    // Where the look-up runs a function or raises, the peek cannot be sure.
    if (luaRuns > 0 || expected == "error") {
      EXPECT_FALSE(c.sure) << "the case itself";
    }
    lua_getglobal(L, "probe");
    lua_getglobal(L, "key");
    const int runsBefore = std::stoi(evaluate(L, "return runs"));
    const bool sure = peekField(L, 1, 2);
    EXPECT_EQ(std::stoi(evaluate(L, "return runs")), runsBefore) << "the peek ran Lua code";
    EXPECT_EQ(sure, c.sure);
    EXPECT_EQ(lua_gettop(L), sure ? 3 : 2);
    if (sure) {
      lua_pushcfunction(L, [](lua_State* L) {
        lua_gettable(L, 1);
        return 1;
      });
      lua_pushvalue(L, 1);
      lua_pushvalue(L, 2);
      ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK);
      EXPECT_TRUE(lua_rawequal(L, 3, 4))
          << "peeked " << luaL_typename(L, 3) << ", looked up " << luaL_typename(L, 4);
      lua_settop(L, 3);
      lua_setglobal(L, "peeked");
      EXPECT_EQ(evaluate(L, "return peeked"), expected);
    }
    lua_settop(L, 0);
  }
}

// A memo learned from one instance answers for the next ones as the peek
// does for each alone: instances with and without "V_" or a field of their
// own, of two classes, and values that are no instance, in both orders.
TEST_F(ClassShells, PeekedTypesWithAMemoAreThePeeksOwn) {
  lua_State* L = state.L;
  ASSERT_EQ(evaluate(L,
                     "function handler() end thing = makeThing() thing.Own = handler"
                     " cleared = makeThing() cleared.__gc(cleared) other = makeOther()"
                     " other.Describe = 1 thing.G.Getter = handler"
                     " values = {thing, cleared, other, makeThing(), {Own = 2},"
                     "   setmetatable({}, {__index = thing})}"),
            "");
  for (const char* key : {"value", "Describe", "Own", "Getter", "_CLASSQH", "missing"}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(key) + (reversed ? " reversed" : ""));
      lua_getglobal(L, "values");
      lua_pushstring(L, key);
      ClassFieldMemo memo;
      for (int n = 1; n <= 6; ++n) {
        lua_rawgeti(L, 1, reversed ? 7 - n : n);
        int alone = LUA_TNONE;
        if (peekField(L, 3, 2)) {
          alone = lua_type(L, -1);
          lua_pop(L, 1);
        }
        EXPECT_EQ(peekFieldType(L, 3, 2, &memo), alone) << "value " << n;
        EXPECT_EQ(peekFieldType(L, 3, 2, nullptr), alone) << "value " << n;
        EXPECT_EQ(lua_gettop(L), 3);
        lua_pop(L, 1);
      }
      lua_settop(L, 0);
    }
  }
}

// Getters and fields a script adds, changes or removes at run time, on the
// class's getter table (shared by every instance) and on an instance.
TEST_F(ClassShells, PeekedFieldsFollowRunTimeChanges) {
  lua_State* L = state.L;
  ASSERT_EQ(evaluate(L,
                     "runs = 0 function ran() runs = runs + 1 end function handler() end"
                     " probe = makeThing() key = 'PreSolve'"),
            "");
  struct Step {
    const char* change;
    bool sure;
    const char* value;  // when sure
  };
  const std::vector<Step> steps = {
      {"", true, "nil"},
      {"probe.PreSolve = handler", true, "function"},
      {"probe.PreSolve = nil", true, "nil"},
      {"probe.G.PreSolve = function() ran() return handler end", false, ""},
      {"probe.G.PreSolve = nil", true, "nil"},
      {"setmetatable(probe.G, {__index = {PreSolve = function() ran() end}})", false, ""},
      {"setmetatable(probe.G, {__index = function() ran() end})", false, ""},
      {"setmetatable(probe.G, nil)", true, "nil"},
      {"probe.__gc(probe) probe.G.PreSolve = function() ran() end", true, "nil"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_EQ(evaluate(L, step.change), "");
    lua_getglobal(L, "probe");
    lua_getglobal(L, "key");
    EXPECT_EQ(peekField(L, 1, 2), step.sure);
    if (step.sure) {
      EXPECT_EQ(luaL_typename(L, -1), std::string(step.value));
    }
    lua_settop(L, 0);
  }
}

}  // namespace
}  // namespace qh
