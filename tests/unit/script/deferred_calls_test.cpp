/*
 * Exercises calls that scripts or native code queue by phase and that flushDeferredCalls later
 * runs in phase order. Queued functions write to the Lua table order through note, so the text of
 * that table is the record of what ran and when. The cases share one Lua state, so the table is
 * emptied before each of them and again before the second flush.
 */
#include "script/deferred_calls.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <string>
#include <vector>

#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;

// addBlobCall(f, ...): a native user of phase 1, as the blob functions are.
int addBlobCall(lua_State* L) {
  // callOrDefer expects the function on top with its arguments directly below, while Lua passes f
  // first. A copy of f is therefore pushed, and for f, 1, 2 the count is 3 and two arguments are
  // announced. The copy is still there afterwards and gets popped.
  const int count = lua_gettop(L);
  lua_pushvalue(L, 1);
  callOrDefer(L, 1, count - 1);
  lua_pop(L, 1);
  return 0;
}

class DeferredCalls : public testing::Test {
 protected:
  void SetUp() override {
    lua_register(state.L, "addBlobCall", addBlobCall);
    // note joins its arguments with commas and counts them with select('#'), so nils in the middle
    // or at the end appear as "nil" instead of shortening the entry.
    evaluate(state.L, R"(
      order = {}
      function note(...)
        local parts = {}
        for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
        order[#order + 1] = table.concat(parts, ',')
      end)");
  }

  std::string order() { return evaluate(state.L, "return table.concat(order, ' ')"); }

  test::ScriptState state;
};

TEST_F(DeferredCalls, OrderOfOneFlush) {
  struct Case {
    const char* name;
    const char* queue;  // run outside the flush
    const char* order;  // after one flush
  };
  // A call for a phase below the running one happens at once; one for the same or a later phase is
  // queued and still runs in this flush. So in phase 4 a scene call lands between "slot" and
  // "slot-end", while a new slot call waits behind "queued".
  const std::vector<Case> cases = {
      {"phases in order",
       "addSlotCall(note, 1, 2) addPauseCall(note, 'pause') "
       "addSceneCall(note, 'scene') addBlobCall(note, 'blob')",
       "blob scene pause 1,2"},
      {"scene at once, slot later, inside phase 4",
       "addSlotCall(function() note('slot') addSceneCall(note, 'scene-now') "
       "addSlotCall(note, 'slot-later') note('slot-end') end) addSlotCall(note, 'queued')",
       "slot scene-now slot-end queued slot-later"},
      {"scene inside phase 2 after the queued ones",
       "addSceneCall(function() note('s1') addSceneCall(note, 's3') end) addSceneCall(note, 's2')",
       "s1 s2 s3"},
      {"phase 1 inside phase 3 at once",
       "addPauseCall(function() addBlobCall(note, 'blob-now') note('pause') end)",
       "blob-now pause"},
      {"a raising entry", "addSlotCall(error, 'boom') addSlotCall(note, 'after')", "after"},
      {"queued arguments end at the first nil", "addSlotCall(note, 1, nil, 3)", "1"},
      {"immediate calls get every argument",
       "addSlotCall(function() addSceneCall(note, 1, nil, 3) end)", "1,nil,3"},
      {"phase 5 never filled", "addBlobCall(addSlotCall, note, 'from-phase-1')", "from-phase-1"},
  };
  for (const Case& c : cases) {
    evaluate(state.L, "order = {}");
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(evaluate(state.L, c.queue), "") << c.name;
    EXPECT_EQ(order(), "") << c.name << ": ran before the flush";
    flushDeferredCalls(state.L);
    EXPECT_EQ(order(), c.order) << c.name;
    // Phase 0 means no flush is running. If it stayed set, calls queued in the next case could run
    // at once.
    EXPECT_EQ(deferredPhase, 0u) << c.name;
    EXPECT_EQ(lua_gettop(state.L), 0) << c.name;
    // Matched by the text of the case name, so renaming that case silently drops this check.
    if (std::string(c.name) == "a raising entry") {
      EXPECT_EQ(output.text(), "WARNING: boom\n");
    }
    // The second flush starts with an empty record, so anything in it was left in a queue by the
    // first.
    evaluate(state.L, "order = {}");
    flushDeferredCalls(state.L);
    EXPECT_EQ(order(), "") << c.name << ": left over after the flush";
  }
}

TEST_F(DeferredCalls, NativeCallersKeepTheirStack) {
  lua_State* L = state.L;
  // Lies below the two announced arguments and must be neither passed nor removed. The nil ends
  // the queued arguments, so the flush records "a" and not "7,a" or "a,nil".
  lua_pushinteger(L, 7);
  lua_pushliteral(L, "a");
  lua_pushnil(L);
  lua_getglobal(L, "note");
  callOrDefer(L, 4, 2);
  EXPECT_EQ(lua_gettop(L), 4);
  lua_settop(L, 0);

  test::CapturedOutput output;
  lua_getglobal(L, "note");
  // A phase without a queue gives a warning and drops the call; the final flush would otherwise
  // record an extra entry.
  callOrDefer(L, 0, 0);  // no queue 0
  lua_settop(L, 0);
  EXPECT_EQ(output.take(), "WARNING: invalid deferred phase\n");
  flushDeferredCalls(L);
  EXPECT_EQ(order(), "a");
}

}  // namespace
}  // namespace qh
