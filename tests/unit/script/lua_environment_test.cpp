/*
 * Drives the C++ side of the scripting layer against a real Lua state and compares three things:
 * the values scripts return, the text that reaches the log, and the height of the Lua stack
 * afterwards. The tests make a fresh ScriptState, except the last, which builds its state by hand
 * so that it can limit memory. Case tables run in order on one state, so each round has to empty
 * the stack and start its own output capture before the next.
 */
#include "script/lua_environment.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "script/lua_state.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;
using test::ScriptState;

// Creating the state must also set the global luaState and leave nothing on the stack. The list
// helpers are compared by identity, so tInsert has to be the very function table.insert, not a
// wrapper.
TEST(LuaEnvironment, StateCreationAndBaseGlobals) {
  ScriptState state;
  EXPECT_EQ(state.startOutput, "Scripts interpreted with Lua 5.5.1\n");
  EXPECT_EQ(luaState, state.L);
  EXPECT_EQ(lua_gettop(state.L), 0);
  EXPECT_EQ(evaluate(state.L, "return QUILLHAVEN_VERSION, _VERSION"), "5.2.26.05.12, Lua 5.5");
  EXPECT_EQ(evaluate(state.L, "return tInsert == table.insert, tRemove == table.remove"),
            "true, true");
  EXPECT_EQ(evaluate(state.L, "return type(math.floor), type(utf8.char), type(coroutine.wrap)"),
            "function, function, function");
}

// Strings and numbers are printed and other values become empty text, but each still keeps its
// tab: 'a', 1, true, 'b' gives a, 1, an empty column, then b. A text already ending in a newline
// does not get a second one. warn looks at its first argument only.
TEST(LuaEnvironment, PrintAndWarn) {
  struct Case {
    const char* code;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"print(nil, 5)", "\t5\n"},
      {"print(1.5)", "1.5\n"},
      {"print({})", "\n"},
      {"print('a', 1, true, 'b')", "a\t1\t\tb\n"},
      {"print()", "\n"},
      {"print('line\\n')", "line\n"},
      {"warn('x', 'y')", "WARNING: x\n"},
      {"warn()", "WARNING: \n"},
      {"warn({})", "WARNING: \n"},
      {"warn(7)", "WARNING: 7\n"},
  };
  ScriptState state;
  for (const Case& c : cases) {
    // Several cases expect identical text, print({}) and print() for instance, so what the log
    // remembers about repeats is dropped before each one.
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(evaluate(state.L, c.code), "") << c.code;
    EXPECT_EQ(output.text(), c.output) << c.code;
  }
}

// A failing chunk still delivers the one result asked for, as nil, so callers find the same stack
// shape either way. Messages that carry a chunk name and line are logged as they are, while those
// without a position get the WARNING prefix. An error value that is a table has no text to show.
TEST(LuaEnvironment, RunChunkLogsErrorsAndKeepsTheStackShape) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    bool succeeds;
    const char* result;  // the one result
  };
  const std::vector<Case> cases = {
      {"player", "local a = 1\nlocal b = 2\nerror('bad move')\n", "[player]:3: bad move\n", false,
       "nil"},
      {"raiser", "error({})", "WARNING: \n", false, "nil"},
      {"nothing", "error()", "WARNING: <no error object>\n", false, "nil"},
      {"number", "error(42, 0)", "WARNING: 42\n", false, "nil"},
      {"broken", "return +", "[broken]:1: unexpected symbol near '+'\n", false, "nil"},
      {"sum", "local a, b = ...\nreturn a + b", "", true, "5"},
  };
  ScriptState state;
  lua_State* L = state.L;
  for (const Case& c : cases) {
    test::forgetLogRepeats();
    test::CapturedOutput output;
    // This value lies under the arguments and shows that runChunk removes just the two it was told
    // about: three values go in, and "below" plus one result remain.
    lua_pushliteral(L, "below");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    const std::string source = c.source;
    EXPECT_EQ(runChunk(L, source.data(), source.size(), c.name, 2, 1), c.succeeds) << c.name;
    EXPECT_EQ(output.text(), c.output) << c.name;
    ASSERT_EQ(lua_gettop(L), 2) << c.name;  // the arguments replaced by one result
    // The result may be nil or a number, so it goes through Lua's tostring before the comparison.
    // The function is moved beneath the value because lua_call expects it there.
    lua_getglobal(L, "tostring");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), c.result) << c.name;
    EXPECT_STREQ(lua_tostring(L, 1), "below") << c.name;
    lua_settop(L, 0);
  }
}

// Unlike runChunk, a failed pcallWarn pushes nothing in place of the requested results: function
// and argument are gone and the stack is empty. A caller must therefore test the return value
// before reading a result.
TEST(LuaEnvironment, ProtectedCalls) {
  ScriptState state;
  lua_State* L = state.L;
  test::CapturedOutput output;
  luaL_loadstring(L, "local x = ... error('failed ' .. x, 0)");
  lua_pushliteral(L, "twice");
  EXPECT_FALSE(pcallWarn(L, 1, 1));
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(output.take(), "WARNING: failed twice\n");

  luaL_loadstring(L, "return 1, 2");
  EXPECT_TRUE(pcallWarn(L, 0, 2));
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, 0);

  luaL_loadstring(L, "error(true)");
  callWarn(L, 0);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(output.take(), "WARNING: \n");
}

// A true return means exactly one value was pushed, and a false one means the stack is as before,
// so callers pop only after true. The key's length is passed separately, 1 for "a" and 2 for "zz".
TEST(LuaEnvironment, GetOptionalField) {
  ScriptState state;
  lua_State* L = state.L;
  evaluate(L, "probe = setmetatable({a = 1}, {__index = function(t, k) return k .. '!' end})");
  lua_getglobal(L, "probe");
  // With the table below the top, a relative index only works if it is resolved before the lookup
  // pushes anything.
  lua_pushinteger(L, 9);  // the table is at -2

  EXPECT_TRUE(getOptionalField(L, "a", 1, -2));
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_pop(L, 1);
  EXPECT_TRUE(getOptionalField(L, "zz", 2, -2));  // through __index
  EXPECT_STREQ(lua_tostring(L, -1), "zz!");
  lua_pop(L, 1);

  lua_newtable(L);
  EXPECT_FALSE(getOptionalField(L, "a", 1, -1));  // nil field: popped
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_FALSE(getOptionalField(L, "a", 1, 2));  // a number: nothing pushed
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_FALSE(getOptionalField(L, "a", 1, 9));  // no value at all
  EXPECT_EQ(lua_gettop(L), 3);
}

// A named field takes precedence over its position, even when it is unusable: {x = 'letters', 1,
// 2} reads x as 0, not 1. Strings that convert to numbers count, so x = '5' gives 5. Whatever is
// missing or not a number reads as 0, and so does a value that is no table.
TEST(LuaEnvironment, Vectors) {
  struct Case {
    const char* table;
    double x, y, z;
  };
  const std::vector<Case> cases = {
      {"{3, 4, y = 9}", 3, 9, 0},
      {"{}", 0, 0, 0},
      {"{x = 'letters', 1, 2}", 0, 2, 0},
      {"{x = '5', 1, 2, 3}", 5, 2, 3},
      {"{1, 2, 3, z = 8}", 1, 2, 8},
      {"{true, {}, 'x'}", 0, 0, 0},
      {"5", 0, 0, 0},
  };
  ScriptState state;
  lua_State* L = state.L;
  for (const Case& c : cases) {
    luaL_dostring(L, (std::string("return ") + c.table).c_str());
    // Starting from -1 proves that readVector writes the zeros itself instead of leaving the
    // outputs alone.
    double x = -1, y = -1, z = -1;
    readVector(L, 1, &x, &y, &z);
    EXPECT_EQ(x, c.x) << c.table;
    EXPECT_EQ(y, c.y) << c.table;
    EXPECT_EQ(z, c.z) << c.table;
    EXPECT_EQ(lua_gettop(L), 1) << c.table;
    lua_settop(L, 0);
  }

  // The omitted z becomes the float 0.0. Components live in slots 1 to 3 and the names are mapped
  // onto them, so v.y = 7 changes slot 2, while an unknown name such as w is stored as an ordinary
  // field.
  pushVector(L, 2, 5);
  lua_setglobal(L, "v");
  EXPECT_EQ(evaluate(L, "return v.x, v.y, v.z, math.type(v.z)"), "2.0, 5.0, 0.0, float");
  EXPECT_EQ(evaluate(L, "v.y = 7 v.w = 1 return rawget(v, 2), rawget(v, 'w'), #v"), "7, 1, 3");
  lua_getglobal(L, "v");
  double x = 0, y = 0;
  // The z output may be left out.
  readVector(L, 1, &x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 7);
}

// Both the lookup and the call are protected, so an __index that raises is logged like a failing
// method. A skipped call counts as success: a nil field under either rule shown here as UnlessNil,
// or a non-function under IfFunction. The object is passed as self ahead of the two arguments,
// which makes the recorded call "truex1".
TEST(LuaEnvironment, FieldCallsAreProtectedLookupAndCall) {
  ScriptState state;
  lua_State* L = state.L;
  evaluate(L, R"(
    calls = {}
    plain = {Update = function(self, a, b) calls[#calls + 1] = tostring(self == plain) .. a .. b end,
             Count = 3}
    trap = setmetatable({}, {__index = function(t, k) error('no ' .. k) end}))");
  struct Case {
    const char* object;
    const char* field;
    FieldCall rule;
    bool succeeds;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"plain", "Update", FieldCall::UnlessNil, true, ""},
      {"plain", "Missing", FieldCall::UnlessNil, true, ""},
      {"plain", "Count", FieldCall::IfFunction, true, ""},
      {"plain", "Count", FieldCall::UnlessNil, false, "WARNING: attempt to call a number value\n"},
      {"trap", "Draw", FieldCall::UnlessNil, false, "test:5: no Draw\n"},
      {"nothing", "Draw", FieldCall::UnlessNil, false, ""},
  };
  for (const Case& c : cases) {
    test::forgetLogRepeats();
    test::CapturedOutput output;
    lua_getglobal(L, c.object);
    lua_pushliteral(L, "x");
    lua_pushinteger(L, 1);
    const bool succeeded = callFieldWarn(L, 1, c.field, 2, c.rule);
    // Whatever happened, the arguments are consumed and only the object stays.
    EXPECT_EQ(lua_gettop(L), 1) << c.object << "." << c.field;
    lua_settop(L, 0);
    if (std::string(c.object) == "nothing") {
      // A nil value cannot be indexed: a warning, not a crash.
      EXPECT_FALSE(succeeded);
      EXPECT_NE(output.text().find("attempt to index a nil value"), std::string::npos);
      continue;
    }
    EXPECT_EQ(succeeded, c.succeeds) << c.object << "." << c.field;
    EXPECT_EQ(output.text(), c.output) << c.object << "." << c.field;
  }
  EXPECT_EQ(evaluate(L, "return #calls, calls[1]"), "1, truex1");
}

// The edits keep working after a script has replaced tInsert and tRemove. Inserting at 1,
// appending, then inserting at 3 turns a b c into front a mid b c end. Removing 2 leaves five
// items, so 6 is past the end and 5 takes away "end".
TEST(LuaEnvironment, RawListEditsIgnoreTheScriptGlobals) {
  ScriptState state;
  lua_State* L = state.L;
  evaluate(L, "tInsert = nil tRemove = function() error('never') end list = {'a', 'b', 'c'}");
  lua_getglobal(L, "list");
  lua_pushliteral(L, "front");
  rawInsert(L, 1, 1);
  lua_pushliteral(L, "end");
  rawAppend(L, 1);
  lua_pushliteral(L, "mid");
  rawInsert(L, 1, 3);
  EXPECT_EQ(evaluate(L, "return table.concat(list, ' ')"), "front a mid b c end");
  rawRemove(L, 1, 2);
  rawRemove(L, 1, 6);  // past the end: nothing
  rawRemove(L, 1, 5);
  EXPECT_EQ(evaluate(L, "return table.concat(list, ' '), #list"), "front mid b c, 4");
  EXPECT_EQ(lua_gettop(L), 1);
}

// Outside a protected call Lua runs the panic handler and aborts if that returns. Throwing from
// the handler is what lets C++ regain control, after the message has been logged.
TEST(LuaEnvironment, UnprotectedErrorThrowsInsteadOfAborting) {
  ScriptState state;
  lua_State* L = state.L;
  test::CapturedOutput output;
  lua_pushliteral(L, "lost in a hook");
  EXPECT_THROW(lua_error(L), LuaPanic);
  EXPECT_EQ(output.text(), "ERROR: lost in a hook\n");
}

// Allows `left` more allocations, then refuses every one.
void* budgetAllocate(void* budget, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& left = *static_cast<std::size_t*>(budget);
  // Lua frees a block by asking for size zero, which costs no budget, so a state can be closed
  // after memory has run out.
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  // Only growth is charged: 64 to 32 bytes is free, a new block costs one. For a new block Lua
  // passes a type code as oldSize, not a size, hence the zero.
  if (newSize > (block ? oldSize : 0)) {
    if (left == 0) return nullptr;
    --left;
  }
  return std::realloc(block, newSize);
}

int throwingPanic(lua_State*) { throw LuaPanic("out of memory"); }

// Whatever the point where memory runs out, an installation that reports
// success has its vectors and its sandbox.
TEST(LuaEnvironment, InstallationThatSucceedsIsWhole) {
  test::CapturedOutput output;
  // Each round allows one allocation more than the last, so memory runs out at successive points
  // until an installation first succeeds.
  for (std::size_t budget = 0;; ++budget) {
    std::size_t left = budget;
    lua_State* L = lua_newstate(budgetAllocate, &left, 0);
    if (!L) continue;
    lua_atpanic(L, throwingPanic);
    bool installed = false;
    try {
      // Running out can show as a false return or as a panic. Both leave installed false, and the
      // loop goes on with a larger budget.
      installed = installLuaBase(L);
    } catch (const LuaPanic&) {
    }
    if (installed) {
      // The checks below allocate too, so the limit is lifted first.
      left = SIZE_MAX;
      EXPECT_EQ(test::evaluate(L, "return io, os, load"), "nil, nil, nil") << budget;
      pushVector(L, 1, 2);
      EXPECT_TRUE(lua_getmetatable(L, -1)) << budget;
      lua_close(L);
      break;
    }
    lua_close(L);
  }
}

}  // namespace
}  // namespace qh
