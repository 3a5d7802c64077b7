// Scripts trying to leave the sandbox or to make the engine read one thing as
// another. Every row must end in nil, a Lua error or a WARNING.

#include <gtest/gtest.h>

#include <lua.h>

#include <string>
#include <vector>

#include "resources/resource_kind.h"
#include "script/deferred_calls.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;

// Each test gets a Lua state of its own through the state member, so globals that one test leaves
// behind never reach another.
class Sandbox : public testing::Test {
 protected:
  void SetUp() override {
    // Image is the one kind registered here. The rows below need a kind that _GETRHCD accepts, and
    // names such as 'Body' and 'Bogus' that it must refuse.
    registerResourceKind("Image", defaultEntryName, defaultKindLoad, defaultKindRelease);
    test::registerTestClasses(state.L);
    // Runs f with the instance's "V_" swapped for v, so no record is orphaned.
    evaluate(state.L, R"(
      function withV(i, v, f)
        local keep = rawget(i, 'V_')
        rawset(i, 'V_', v)
        local ok, result = pcall(f)
        rawset(i, 'V_', keep)
        if not ok then error(result, 0) end
        return result
      end)");
  }

  test::ScriptState state;
};

TEST_F(Sandbox, RemovedFunctionsAreUnreachable) {
  const std::vector<std::string> removed = {"dofile",   "getmetatable", "load", "loadfile",
                                            "rawequal", "require",      "os",   "io",
                                            "package",  "debug"};
  for (const std::string& name : removed) {
    // A function could be cleared from one table and still be reached another way, so each name is
    // looked up plainly, through _G, through _ENV and through _G's own reference to itself.
    for (const std::string& path : {name, "_G." + name, "_ENV." + name, "_G._G." + name}) {
      EXPECT_EQ(evaluate(state.L, "return " + path), "nil") << path;
    }
  }
  // String methods are also found through the metatable that strings share. The length call must
  // still work there, while dump has to be gone from both the library table and that lookup.
  EXPECT_EQ(evaluate(state.L, "return string.dump, (''):len(), ('').dump"), "nil, 0, nil");
  // select('#') counts the values returned, so 0 means that the call returns nothing at all, which
  // a plain nil result would not show.
  EXPECT_EQ(evaluate(state.L, "return select('#', collectgarbage('count'))"), "0");
}

TEST_F(Sandbox, CollectorCannotBeStopped) {
  // The table with the __gc is unreachable as soon as it is made. gone can only turn true if a
  // collection runs before the return, so the 'count' call has to collect even though 'stop' was
  // asked for just before.
  EXPECT_EQ(evaluate(state.L, R"(
    collectgarbage('stop')
    local gone = false
    setmetatable({}, {__gc = function() gone = true end})
    collectgarbage('count')
    return gone)"),
            "true");
  // The state is also asked from the C side: 1 means that the collector is still running on its
  // own after the script's 'stop'.
  EXPECT_EQ(lua_gc(state.L, LUA_GCISRUNNING), 1);
}

TEST_F(Sandbox, EscapeRows) {
  struct Row {
    const char* snippet;
    const char* result;
  };
  // All rows run in one Lua state, so snippets keep their values in locals; a global would stay
  // reachable and upset the freed counts checked after the loop.
  const std::vector<Row> rows = {
      // Bare handles only for registered resource kinds.
      {"return _GETRHCD('Body', 'x')",
       "error: received 'Body' but expected resource for argument 1"},
      {"return _GETFHCD('Bogus', 'x')",
       "error: received 'Bogus' but expected resource for argument 1"},
      {"return _GETRHCD({}, 1)", "error: received 'table' but expected resource for argument 1"},
      {"return _GETRHCD('Image')",
       "error: received 'no value' but expected 'string' for argument 2"},
      {"return type(_GETRHCD('Image', 5)), type(_GETFHCD('Image', 'a'))", "userdata, userdata"},
      // No handle or foreign value passes for a record.
      {"local i = makeThing() return i.G.value(_GETRHCD('Image', 'a'))",
       "error: received 'Image' but expected 'TestThing' for argument 1"},
      {"return describeThing({V_ = _GETFHCD('Image', 'a')})",
       "error: received 'File' but expected 'TestThing' for argument 1"},
      {"return describeThing(5)", "error: received 'nil' but expected 'TestThing' for argument 1"},
      {"local i = makeThing() return i.G.value(5)",
       "error: received 'number' but expected 'TestThing' for argument 1"},
      {"local i = makeThing() return i.G.value(i)",
       "error: received 'table' but expected 'TestThing' for argument 1"},
      {"local i = makeThing() return withV(i, _GETRHCD('Image', 'a'), function() return i.value "
       "end)",
       "error: received 'Image' but expected 'TestThing' for argument 1"},
      {"local i, o = makeThing(), makeOther() return i.G.value(rawget(o, 'V_'))",
       "error: received 'OtherThing' but expected 'TestThing' for argument 1"},
      {"local i, o = makeThing(), makeOther() "
       "return withV(o, rawget(i, 'V_'), function() return o.value end)",
       "error: received 'TestThing' but expected 'OtherThing' for argument 1"},
      // The instance finaliser as a script can reach it.
      {"local i = makeThing() i.__gc(5) i.__gc('s') i.__gc() return i.value", "0.0"},
      {"local i = makeThing() i.__gc(i) i.__gc(i) return i.value, rawget(i, 'V_')", "nil, nil"},
      {"local i, o = makeThing(), makeOther() o.value = 4 i.__gc(o) return o.value", "4.0"},
      {"local i = makeThing() local u = rawget(i, 'V_') i.__gc(i) return i.G.value(u)",
       "error: received 'freed' but expected 'TestThing' for argument 1"},
      {"local i = makeThing() local u = rawget(i, 'V_') i.__gc(i) rawset(i, 'V_', u) i.__gc(i) "
       "return i.value",
       "nil"},
      // Shells that are not plain tables.
      {"local i = makeThing({V_ = 1, value = 2}) return i.value, type(rawget(i, 'V_'))",
       "2.0, userdata"},
      {"return makeThing(5).value, makeThing(nil).value, makeThing(true).value", "0.0, 0.0, 0.0"},
      {"return makeThing(_GETRHCD('Image', 'a')).id > 0", "true"},
      {"return makeThing('s')", "error: invalid class shell"},
      {"return makeThing(setmetatable({}, {}))", "error: invalid class shell"},
      // Protected metatables.
      {"return setmetatable(makeThing(), {})",
       "error: test:1: cannot change a protected metatable"},
  };
  // Failures are compared as text too: evaluate hands back a raised error as a string starting
  // with "error: ", so one column can hold both results and refusals.
  for (const Row& row : rows) {
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(evaluate(state.L, row.snippet), row.result) << row.snippet;
  }
  // Each explicit __gc of an instance freed its record once; none was freed twice.
  lua_gc(state.L, LUA_GCCOLLECT);
  // The first collection runs finalisers, which makes their objects reachable again for a moment.
  // The second pass picks up whatever became garbage only through that.
  lua_gc(state.L, LUA_GCCOLLECT);
  // Equality catches both mistakes: a leaked record leaves freed below made, a record freed twice
  // pushes it above.
  EXPECT_EQ(test::thingCounters().freed, test::thingCounters().made);
  EXPECT_EQ(test::otherCounters().freed, test::otherCounters().made);
}

TEST_F(Sandbox, RecordKeptPastCollectionReadsFreed) {
  // strip returns only the inner userdata, so the global kept holds that value while the instance
  // table around it becomes garbage.
  evaluate(state.L, R"(
    local function strip() return rawget(makeThing(), 'V_') end
    kept = strip())");
  // Only the difference is checked below, so records freed earlier in the same process do not
  // matter.
  const int freedBefore = test::thingCounters().freed;
  lua_gc(state.L, LUA_GCCOLLECT);
  lua_gc(state.L, LUA_GCCOLLECT);
  EXPECT_EQ(test::thingCounters().freed, freedBefore + 1);
  // A new instance is made just to reach the getter, which is then given the stale userdata
  // directly. The check after it puts the same userdata inside a live instance and reads a
  // property, so both ways in must notice the freed record.
  EXPECT_EQ(evaluate(state.L, "return makeThing().G.value(kept)"),
            "error: received 'freed' but expected 'TestThing' for argument 1");
  EXPECT_EQ(
      evaluate(state.L, "local i = makeThing() return withV(i, kept, function() return i.id end)"),
      "error: received 'freed' but expected 'TestThing' for argument 1");
}

// Scripts can overwrite the globals tInsert and tRemove or the fields of table. Queueing and
// flushing must work without them, or a script could lose or replace queued calls.
TEST_F(Sandbox, DeferredCallsSurviveReplacedListFunctions) {
  struct Row {
    const char* setup;
    const char* output;
  };
  const std::vector<Row> rows = {
      {"tInsert = nil tRemove = nil", "ran\n"},
      {"tInsert = function(t, v) rawset(t, #t + 1, 5) end", "ran\n"},
      {"table.insert = error", "ran\n"},
  };
  // Nothing restores the globals between rows, so the replacements add up: tRemove is still nil
  // when the second and third rows run.
  for (const Row& row : rows) {
    test::forgetLogRepeats();
    test::CapturedOutput output;
    evaluate(state.L, row.setup);
    evaluate(state.L, "addSlotCall(print, 'ran')");
    flushDeferredCalls(state.L);
    EXPECT_EQ(output.text(), row.output) << row.setup;
  }
  test::forgetLogRepeats();
  test::CapturedOutput output;
  // Two calls without a function are queued ahead of a good one. The first gives the warning, the
  // second only the notice about a repeat, and 'still' shows that a failing entry does not end the
  // flush.
  evaluate(state.L, "addSlotCall() addSlotCall(nil, 1) addSlotCall(print, 'still')");
  flushDeferredCalls(state.L);
  EXPECT_EQ(output.text(),
            "WARNING: attempt to call a nil value\n(Suppressed a repeated message)\nstill\n");
}

}  // namespace
}  // namespace qh
