#include "script/blob_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/frame_loop.h"
#include "script/lua_state.h"

#include "resources/resource_lua.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

class BlobHooks : public test::ScriptWorld {
 protected:
  lua_Integer collected() {
    lua_getglobal(L, "collected");
    const lua_Integer count = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return count;
  }
};

// A sentinel left for the collector shows when a full collection ran. The
// state's own collector is stopped so that only the hook's collections count.
TEST_F(BlobHooks, FullCollectionEvery601UpdatesWhileAutoGCIsOn) {
  ASSERT_EQ(run("collected = 0 "
                "function sentinel() setmetatable({}, {__gc = function() "
                "collected = collected + 1 end}) end "
                "sentinel()"),
            "");
  lua_gc(L, LUA_GCSTOP);
  // The counter is process-wide: the first collection comes when it next
  // reaches 600.
  const int first = 601 - collectionCounter();
  std::vector<int> collections;
  for (int update = 1; update <= first + 1900; ++update) {
    if (update == first + 602) {
      ASSERT_EQ(run("setAutoGC(false)"), "");
    }
    if (update == first + 1302) {
      ASSERT_EQ(run("setAutoGC(true)"), "");
    }
    const lua_Integer before = collected();
    updateHook();
    if (collected() != before) {
      collections.push_back(update);
      ASSERT_EQ(run("sentinel()"), "");
    }
  }
  // Off after the second: the counter still wraps at first + 1202, so on
  // again the next collection comes 601 updates after that, not at once.
  EXPECT_EQ(collections, (std::vector<int>{first, first + 601, first + 1803}));
  lua_gc(L, LUA_GCRESTART);
}

TEST_F(BlobHooks, UpdateRunsBlobsThenTheFlushAndDrawRunsBlobs) {
  ASSERT_EQ(run("log = {} "
                "b = {Update = function() log[#log + 1] = 'U' end, "
                "Draw = function() log[#log + 1] = 'D' end, "
                "Activated = function() log[#log + 1] = 'A' end} "
                "activateBlob(b) addSceneCall(function() log[#log + 1] = 'scene' end)"),
            "");
  updateHook();
  updateHook();
  drawHook();
  EXPECT_EQ(run("return table.concat(log, ' ')"), "A scene U D");
}

void* refuseEveryAllocation(void*, void* block, std::size_t, std::size_t newSize) {
  if (newSize == 0) std::free(block);
  return nullptr;
}

int callDeeper(lua_State* L) {
  const lua_Integer depth = lua_tointeger(L, 1);
  if (depth > 0) {
    lua_pushcfunction(L, callDeeper);
    lua_pushinteger(L, depth - 1);
    lua_call(L, 1, 0);
  }
  return 0;
}

// Raises a number with the memory gone: turning it into the warning's text
// fails where no protected call is left to catch it. The call frames made
// first stay for the error handler's call, which then needs no memory.
int raiseWithoutMemory(lua_State* L) {
  lua_pushcfunction(L, callDeeper);
  lua_pushinteger(L, 4);
  lua_call(L, 1, 0);
  lua_setallocf(L, refuseEveryAllocation, nullptr);
  lua_pushinteger(L, 7);
  return lua_error(L);
}

TEST_F(BlobHooks, ErrorEscapingEveryProtectionHaltsScriptsAndEndsTheGame) {
  void* allocatorData = nullptr;
  const lua_Alloc allocator = lua_getallocf(L, &allocatorData);
  gameRunningFlag().store(1);
  test::CapturedOutput output;
  runScriptHook(raiseWithoutMemory);
  lua_setallocf(L, allocator, allocatorData);
  EXPECT_EQ(output.take(), "ERROR: not enough memory\n");
  EXPECT_TRUE(scriptsHalted());
  EXPECT_EQ(gameRunningFlag().load(), 0);
  // The state may only be closed now: the hooks and the shutdown's
  // deactivation leave it alone (a checked Lua build asserts otherwise).
  updateHook();
  drawHook();
  deactivateAllBlobs(L);
}

}  // namespace
}  // namespace qh
