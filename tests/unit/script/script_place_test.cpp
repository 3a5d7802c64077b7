#include "script/script_place.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::ScriptState;

// Engine functions as bindings raise and log: a bare error, a logged
// warning, the library's own positioned error, a warning logged by another
// thread while the script runs.
int raiseBare(lua_State* L) { raiseLuaError(L, "bad thing"); }
int logBare(lua_State*) {
  logWarning("logged thing");
  return 0;
}
int raisePositioned(lua_State* L) { return luaL_error(L, "positioned thing"); }
int logFromAnotherThread(lua_State*) {
  std::thread([] { logWarning("from another thread"); }).join();
  return 0;
}

void registerProbes(lua_State* L) {
  lua_register(L, "raiseBare", raiseBare);
  lua_register(L, "logBare", logBare);
  lua_register(L, "raisePositioned", raisePositioned);
  lua_register(L, "logFromAnotherThread", logFromAnotherThread);
}

// Runs `source` as the Script chunk "main" the way the engine runs Scripts
// and callbacks, then flushes the deferred calls; returns the log.
std::string runMain(lua_State* L, const std::string& source) {
  test::forgetLogRepeats();
  test::CapturedOutput output;
  runChunk(L, source.data(), source.size(), "main", 0, 0);
  flushDeferredCalls(L);
  return output.text();
}

TEST(ScriptPlace, EngineMessagesNameTheScriptAndLine) {
  struct Case {
    const char* name;
    const char* source;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"raised by an engine function", "local a = 1\nraiseBare()\n",
       "WARNING: [main]:2: bad thing\n"},
      {"raised in a function of the Script, the caller's line",
       "local function f()\n  raiseBare()\nend\nf()\n", "WARNING: [main]:2: bad thing\n"},
      {"logged by an engine function", "\nlogBare()\n", "WARNING: [main]:2: logged thing\n"},
      {"a callback the library calls",
       "table.sort({2, 1}, function(a, b)\n  logBare()\n"
       "  return a < b end)\n",
       "WARNING: [main]:2: logged thing\n"},
      {"logged inside a coroutine: the coroutine's line",
       "local co = coroutine.create(function()\n\n  logBare()\nend)\ncoroutine.resume(co)\n",
       "WARNING: [main]:3: logged thing\n"},
      {"logged inside a wrapped coroutine",
       "local f = coroutine.wrap(function()\n  coroutine.yield()\n  logBare()\nend)\nf()\nf()\n",
       "WARNING: [main]:3: logged thing\n"},
      {"a coroutine resuming another",
       "local inner = coroutine.wrap(function() logBare() end)\n"
       "coroutine.resume(coroutine.create(function()\n  inner()\nend))\n",
       "WARNING: [main]:1: logged thing\n"},
      {"a deferred call: where it was queued", "\naddSceneCall(raiseBare)\n",
       "WARNING: [main]:2: bad thing\n"},
      {"a deferred Lua function: its own line", "addSceneCall(function()\n  logBare()\nend)\n",
       "WARNING: [main]:2: logged thing\n"},
      // What Lua puts in front already is not doubled; Lua's own errors keep
      // their form.
      {"luaL_error's position", "raisePositioned()\n", "[main]:1: positioned thing\n"},
      {"Lua's runtime error", "local t\nlocal x = t.field\n",
       "[main]:2: attempt to index a nil value (local 't')\n"},
      {"error() with a level", "local function f() error('lower', 2) end\n\nf()\n",
       "[main]:3: lower\n"},
      {"error() without a position", "error('plain', 0)\n", "WARNING: plain\n"},
      {"a Script's own warn", "warn('mine')\n", "WARNING: mine\n"},
      {"a script's pcall sees the bare text", "local ok, e = pcall(raiseBare)\nprint(e)\n",
       "bad thing\n"},
      {"another thread's message has no place", "logFromAnotherThread()\n",
       "WARNING: from another thread\n"},
  };
  ScriptState state;
  registerProbes(state.L);
  for (const Case& c : cases) {
    EXPECT_EQ(runMain(state.L, c.source), c.log) << c.name;
    EXPECT_EQ(lua_gettop(state.L), 0) << c.name;
  }
}

TEST(ScriptPlace, TheEnginesOwnChunksArePassedOver) {
  ScriptState state;
  registerProbes(state.L);
  // As a class's property functions are: Lua of the engine's that calls an
  // engine function on the game's behalf.
  const std::string helper = "function helper()\n  logBare()\nend\n";
  ASSERT_TRUE(runEngineChunk(state.L, helper.data(), helper.size(), "Helper", 0, 0));
  EXPECT_EQ(runMain(state.L, "\n\nhelper()\n"), "WARNING: [main]:3: logged thing\n");
  // Called by nothing of the game's, it names no place.
  lua_getglobal(state.L, "helper");
  test::forgetLogRepeats();
  test::CapturedOutput output;
  EXPECT_TRUE(pcallWarn(state.L, 0, 0));
  EXPECT_EQ(output.text(), "WARNING: logged thing\n");
}

TEST(ScriptPlace, NoPlaceOutsideAScriptCall) {
  ScriptState state;
  registerProbes(state.L);
  test::forgetLogRepeats();
  test::CapturedOutput output;
  logWarning("engine's own");
  // A chunk run without the engine's protected call is no script call.
  EXPECT_EQ(test::evaluate(state.L, "logBare() return 1"), "1");
  EXPECT_EQ(output.text(), "WARNING: engine's own\nWARNING: logged thing\n");
  char place[kMaxScriptPlace];
  EXPECT_EQ(placeOfRunningScript(place, sizeof place), 0u);
}

TEST(ScriptPlace, RepeatsAreSuppressedPerPlace) {
  ScriptState state;
  registerProbes(state.L);
  // Two lines: two messages. One line three times: the message, the notice,
  // nothing; the other line's repeats likewise.
  EXPECT_EQ(runMain(state.L, "for i = 1, 3 do\n  logBare()\n  logBare()\nend\n"),
            "WARNING: [main]:2: logged thing\n"
            "WARNING: [main]:3: logged thing\n"
            "(Suppressed a repeated message)\n"
            "(Suppressed a repeated message)\n");
  // The same text without a place is a message of its own.
  test::CapturedOutput output;
  logWarning("logged thing");
  EXPECT_EQ(output.text(), "WARNING: logged thing\n");
}

}  // namespace
}  // namespace qh
