#pragma once

// A real engine Lua state for tests, and a test-only native class.

#include <lua.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace qh::test {

// Forgets the log's repeat maps, so an identical warning prints again.
void forgetLogRepeats();

// Creates the engine state (createLuaState) with its start-up line captured,
// and closes it (finalisers run) when it goes out of scope.
class ScriptState {
 public:
  ScriptState();
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  lua_State* L;
  std::string startOutput;  // what creating the state printed
};

// `source` compiled and dumped as a precompiled chunk, as luac writes one
// (empty when it does not compile).
std::string precompiledChunk(const std::string& source);

// Runs `code` as a chunk in a protected call and renders its results, joined
// by ", ": nil, true/false, integers as digits, floats with "%.17g" and ".0"
// when whole, strings as they are, other values by type name. An error gives
// "error: " and the message. The stack is left as it was.
std::string evaluate(lua_State* L, std::string_view code);

// The test class "TestThing": a counted record with the read-write property
// "value", the read-only property "id", the method "Describe" (the global
// describeThing, which fetches the record from the instance) and a finaliser.
// makeThing([shell]) makes an instance. "OtherThing" is a second class of its
// own tag with the read-write property "value" and makeOther([shell]).
struct ThingCounters {
  int made = 0;
  int freed = 0;
};
ThingCounters& thingCounters();
ThingCounters& otherCounters();
void registerTestClasses(lua_State* L);

// From now on, notes the name of every global newly set in L (through a
// __newindex on the global table) before setting it; recordedGlobals gives
// the names noted so far, in order.
void recordNewGlobals(lua_State* L);
std::vector<std::string> recordedGlobals(lua_State* L);

// The start chunk of a game that waits for its "main" Script and runs it as
// a blob.
inline constexpr const char* kStartMainScriptChunk = R"(
local keep = {openResource("Script", "main")}
activateBlob({Update = function(self)
  if areResourcesReady() then
    deactivateBlob(self)
    activateBlob(makeScriptBlob(keep[1]))
  end
end})
)";

}  // namespace qh::test
