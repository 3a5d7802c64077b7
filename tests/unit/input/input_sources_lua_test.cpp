// The source globals, INPUT, the new-source callback, input sense and the
// registration of the input interface, through the real Lua state.
#include <gtest/gtest.h>
#include <lauxlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "input/input_lua.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/system_source.h"
#include "tests/support/input_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Sources are made natively and then examined from Lua. Creating one only queues its announcement,
// so a test calls announce() before its script looks for the source; that step also runs the
// new-source callback.
class InputSourcesLua : public test::InputScriptTest {
 protected:
  // The returned id is valid at once, but the source table does not know it until the next step.
  std::int32_t addNamed(std::int32_t type, std::vector<std::string> names,
                        SourcePowerInfo power = {}) {
    InputSourceInfo info;
    info.type = type;
    info.name = "Pad";
    info.idTag = "tag";
    const std::int32_t id = createInputSource(info, names, power, 0);
    return id;
  }
  void announce() { step(); }
};

TEST(InputRegistration, RegistersTheGlobalsInOrderThenInput) {
  test::ScriptState script;
  lua_State* L = script.L;
  // Recording must begin before registration, because the test compares the order in which the
  // globals appear.
  test::recordNewGlobals(L);
  registerInputApi(L);
  const std::string expected =
      "setInputPorts setInputTransform setOnNewInputSource getInputSources getInputSourceType "
      "getInputSourceName getInputSourceIDTag getInputSourceNumPorts getInputSourcePortName "
      "getInputSourceCharge getInputSourcePowerState getInputSourceIsWired inputSourceHasRumble "
      "rumbleSource sendInputSourceData setMaxPlayers assignInputToPlayer assignSourceToPlayer "
      "getNumActivePlayers getMapping getReverseMapping updateMapping startNewInputSense "
      "checkNewInputSense endNewInputSense getLastInputUsed getLastInputName getLastInputTime "
      "isHeld wasHeld wasPressed wasReleased getAxis getAxisPrevious axisChanged sendInput "
      "getInputData receivedInputData INPUT";
  const std::vector<std::string> recorded = test::recordedGlobals(L);
  std::string names;
  for (std::size_t i = 0; i < recorded.size(); ++i) names += (i > 0 ? " " : "") + recorded[i];
  EXPECT_EQ(names, expected);
  // The last recorded name is INPUT, a table, so the loop stops one short of it. Writing i + 1 on
  // the left also keeps an empty list from underflowing the unsigned size.
  for (std::size_t i = 0; i + 1 < recorded.size(); ++i) {
    const std::string& name = recorded[i];
    lua_pushglobaltable(L);
    lua_getfield(L, -1, name.c_str());
    EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
    // A null result means that the function has no upvalue, and in that case Lua pushes nothing.
    // The pop below therefore removes exactly the function and the globals table.
    EXPECT_EQ(lua_getupvalue(L, -1, 1), nullptr) << name;
    lua_pop(L, 2);
  }
  // The constants leave gaps that scripts can notice: no entry has the value 10, and SYSTEM and
  // GUITAR are nil.
  EXPECT_EQ(test::evaluate(L,
                           "local n = 0 for k, v in pairs(INPUT) do n = n + 1 "
                           "assert(math.type(v) == 'integer' and v ~= 10) end "
                           "return n, INPUT.GAMEPAD, INPUT.CHARGING, INPUT.THROTTLE, "
                           "INPUT.PLUG_ONLY, INPUT.SYSTEM, INPUT.GUITAR"),
            "16, 4, 2, 11, 0, nil, nil");
}

TEST_F(InputSourcesLua, DescribesSourcesAndGivesDefaultsForUnknownOnes) {
  const std::int32_t pad =
      addNamed(kGamepadSourceType, {"A", "B", "L Stick X"}, {kPowerBatteryOnly, 0, 55});
  announce();
  lua_pushinteger(L, pad);
  lua_setglobal(L, "pad");
  // Port numbers start at 1, so 3 names the third input while 0 and 4 give an empty name. The
  // extreme numbers behave as if only their low 32 bits counted: math.mininteger + 1 has low bits
  // of 1 and names port 1, "A", whereas math.mininteger gives 0 and math.maxinteger gives -1,
  // neither of which is a port.
  EXPECT_EQ(
      run("return getInputSourceType(pad), getInputSourceName(pad), getInputSourceIDTag(pad), "
          "getInputSourceNumPorts(pad), getInputSourcePortName(pad, 3), "
          "getInputSourcePortName(pad, 0), getInputSourcePortName(pad, 4), "
          "getInputSourcePortName(pad, math.mininteger), "
          "getInputSourcePortName(pad, math.maxinteger), "
          "getInputSourcePortName(pad, math.mininteger + 1)"),
      "4, Pad, tag, 3.0, L Stick X, , , , , A");
  EXPECT_EQ(run("return getInputSourcePowerState(pad), getInputSourceCharge(pad), "
                "getInputSourceIsWired(pad), inputSourceHasRumble(pad), getNumActivePlayers()"),
            "1, 55.0, false, false, 1.0");
  // An unknown id raises no error and yields a default for each query. The charge is -1.0 rather
  // than 0.0, which keeps it apart from an empty battery.
  EXPECT_EQ(run("return getInputSourceType(999), getInputSourcePowerState(999), "
                "getInputSourceCharge(999), getInputSourceNumPorts(999), getInputSourceName(999), "
                "getInputSourceIDTag(999), getInputSourceIsWired(999), "
                "getInputSourcePortName(999, 1)"),
            "14, 4, -1.0, 0.0, , , false, ");
  // Rumble and data calls on a source that has no rumble return quietly, and the source stays
  // listed.
  EXPECT_EQ(run("rumbleSource(pad, 1, 1) sendInputSourceData(pad, 'x') "
                "return #getInputSources(), getInputSources()[1] == pad"),
            "1, true");
}

TEST_F(InputSourcesLua, TheSystemSourceIsListedAtStart) {
  test::useDummyVideo();
  createSystemSource();
  announce();
  // The type is compared with a plain 0 because INPUT offers scripts no name for the system
  // source.
  EXPECT_EQ(run("local s = getInputSources() return #s, getInputSourceType(s[1]), "
                "getInputSourcePortName(s[1], 1)"),
            "1, 0, Exit");
}

TEST_F(InputSourcesLua, NewSourceCallbacksAnnounceInAscendingOrder) {
  const std::int32_t first = addNamed(kKeyboardSourceType, {"A"});
  const std::int32_t second = addNamed(kMouseSourceType, {"X"});
  announce();
  // Setting a callback runs it at once for the sources already known, lowest id first. Sources
  // that arrive later reach it during the step that takes them in.
  run("seen = {} setOnNewInputSource(function(id) seen[#seen + 1] = id end)");
  EXPECT_EQ(run("return #seen, seen[1], seen[2]"),
            "2, " + std::to_string(first) + ", " + std::to_string(second));
  const std::int32_t third = addNamed(kGamepadSourceType, {"B"});
  announce();
  EXPECT_EQ(run("return #seen, seen[3]"), "3, " + std::to_string(third));

  test::CapturedOutput output;
  // A callback that raises does not end the round: count reaches 3, and each of the three ids
  // leaves its own message in the output.
  run("count = 0 setOnNewInputSource(function(id) count = count + 1 error('refused ' .. id, 0) "
      "end)");
  EXPECT_EQ(run("return count"), "3");
  for (std::int32_t id : {first, second, third})
    EXPECT_NE(output.text().find("refused " + std::to_string(id)), std::string::npos);
  // The output so far is taken away, so the next check sees only what the nil callback produces.
  output.take();
  // Nil does not switch the callback off. It is stored and called like a function, which logs an
  // error now and again when the next source arrives.
  run("setOnNewInputSource(nil)");
  EXPECT_NE(output.take().find("attempt to call a nil value"), std::string::npos);
  // The same message was logged a moment ago, so the memory of repeats is cleared before the test
  // looks for it a second time.
  test::forgetLogRepeats();
  addNamed(kGamepadSourceType, {"C"});
  announce();
  EXPECT_NE(output.take().find("attempt to call a nil value"), std::string::npos);
}

// The pump stores battery data while a script polls it.
TEST_F(InputSourcesLua, PowerDataIsReadUnderTheSourcesMutex) {
  // The first state and charge already satisfy the script's assertions, so a poll made before the
  // thread's first store passes as well.
  const std::int32_t pad = addNamed(kGamepadSourceType, {"A"}, {kPowerCharging, 0, 10});
  announce();
  lua_pushinteger(L, pad);
  lua_setglobal(L, "pad");
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    // The counter wraps from 255 to 0, and the remainder by 101 keeps each stored charge within 0
    // to 100.
    for (std::uint8_t charge = 0; !stop; ++charge)
      setSourcePowerInfo(pad, {charge % 2 ? kPowerCharging : kPowerCharged, 0,
                               static_cast<std::uint8_t>(charge % 101)});
  });
  // A failed Lua assertion comes back as text and not as a C++ exception. With EXPECT instead of
  // ASSERT the test always goes on to join the thread, whose destructor would otherwise end the
  // process.
  EXPECT_EQ(run("for i = 1, 20000 do local c = getInputSourceCharge(pad) "
                "local s = getInputSourcePowerState(pad) assert(c >= 0 and c <= 100) "
                "assert(s == INPUT.CHARGING or s == INPUT.CHARGED) getInputSourceIsWired(pad) end"),
            "");
  stop = true;
  pump.join();
}

// Two sources with 41 and 3 inputs give 44 in all, so a count alone tells which of them are being
// sensed. The higher id belongs to the source with fewer inputs, which makes the order by source
// visible.
class InputSense : public InputSourcesLua {
 protected:
  void SetUp() override {
    InputSourcesLua::SetUp();
    std::vector<std::string> names;
    for (int i = 0; i < 41; ++i) names.push_back("in" + std::to_string(i));
    low = addNamed(kKeyboardSourceType, names);
    high = addNamed(kGamepadSourceType, {"L Stick X", "Trigger", "B"});
    announce();
    lua_pushinteger(L, low);
    lua_setglobal(L, "low");
    lua_pushinteger(L, high);
    lua_setglobal(L, "high");
    // The helper flattens each entry to type:source:port, so one string comparison covers the
    // order, the names and the fact that ids are floats.
    run("function sensed(threshold) local out = {} "
        "for i, e in ipairs(checkNewInputSense(threshold)) do "
        "  out[i] = math.type(e.source) .. ':' .. e.source .. ':' .. e.port end "
        "return table.concat(out, ' ') end");
  }
  // The value is only queued here; sensing sees it after the next step().
  void set(std::int32_t source, std::int32_t input, double value) {
    push(source, input, value, now());
  }
  std::int32_t low = 0, high = 0;
};

TEST_F(InputSense, OrdersMovedInputsByChangeThenSourceThenInput) {
  const std::string h = std::to_string(high), l = std::to_string(low);
  EXPECT_EQ(run("return #checkNewInputSense(0)"), "0");
  run("startNewInputSense()");
  set(high, 0, 1);
  set(high, 1, 0.5);
  set(low, 40, 1);
  set(low, 3, 1);
  set(high, 2, 1);
  step();
  // Four inputs moved by 1 and Trigger by 0.5, so Trigger comes last. Ties go to the higher source
  // id and then to the higher input index, which puts B (2) before L Stick X (0) and in40 before
  // in3.
  EXPECT_EQ(run("return sensed(0.4)"), "float:" + h + ".0:B float:" + h +
                                           ".0:L Stick X float:" + l + ".0:in40 float:" + l +
                                           ".0:in3 float:" + h + ".0:Trigger");
  // Threshold 0 also reports inputs that have not moved, hence 41 + 3. A threshold that is not a
  // number acts as 0.
  EXPECT_EQ(run("return #checkNewInputSense(0), #checkNewInputSense('x')"), "44, 44");
  // Back at the baseline: no longer reported; the baselines stay.
  set(high, 0, 0);
  step();
  // L Stick X has no change left, and Trigger's 0.5 is below the threshold of 0.6.
  EXPECT_EQ(run("return sensed(0.6)"),
            "float:" + h + ".0:B float:" + l + ".0:in40 float:" + l + ".0:in3");
  // Naming a source takes new baselines and senses that source alone. Trigger now starts at 0.5
  // and B at 1, so nothing is reported, and the moved inputs of the low source are gone too.
  run("startNewInputSense(high)");
  EXPECT_EQ(run("return sensed(0.1)"), "");
  set(high, 1, 1);
  step();
  EXPECT_EQ(run("return sensed(0.1)"), "float:" + h + ".0:Trigger");
  run("endNewInputSense()");
  EXPECT_EQ(run("return #checkNewInputSense(0)"), "0");
}

TEST_F(InputSense, BadSourcesRaise) {
  struct Row {
    const char* call;
    const char* result;
    const char* sensedAfter;  // count at threshold 0
  };
  // The last column shows what a failed call leaves behind. The earlier sense is dropped before
  // the error, and sources listed ahead of the bad one stay: {low, 999, high} keeps the 41 inputs
  // of low. A source listed twice counts once, and nil means all sources.
  const Row rows[] = {
      {"startNewInputSense(999)", "error: invalid input source", "0"},
      {"startNewInputSense('x')", "error: invalid input source", "0"},
      {"startNewInputSense(setmetatable({}, {}))", "error: invalid input source", "0"},
      {"startNewInputSense({low, 999, high})", "error: invalid input source", "41"},
      {"startNewInputSense({high, high})", "", "3"},
      {"startNewInputSense(nil)", "", "44"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // Each row starts with all 44 inputs sensed, so a count of 0 proves that the call cleared
    // them.
    run("startNewInputSense()");
    EXPECT_EQ(run(row.call), row.result);
    EXPECT_EQ(run("return #checkNewInputSense(0)"), row.sensedAfter);
  }
  // 1.5 reads as the integer 0: the source with id 0, when there is one.
  EXPECT_EQ(run("return pcall(startNewInputSense, 1.5)"),
            findInputSource(0) ? "true" : "false, invalid input source");
}

// Script callbacks that resize, re-register and remap from inside the step.
TEST_F(InputSourcesLua, CallbacksAndTransformsThatChangeEverything) {
  // The depth guard is needed because meddle triggers itself: setting the callback runs it for
  // known sources, and the transform calls it too. Depth returns to 0 only when a call runs to its
  // end, so an error inside meddle would leave it at 1 and show in the final check.
  run("setInputPorts({'Jump', 'Fire'}, {'MoveX'}) depth = 0 "
      "function meddle(id) "
      "  if depth > 0 then return end depth = depth + 1 "
      "  setMaxPlayers(4) setMaxPlayers(1) setMaxPlayers(16) "
      "  setInputTransform('Jump', 'MoveX', function(j, x) meddle() return j == 1, x end) "
      "  if id then updateMapping(id, {A = 'Jump', B = {'MoveX', 'Fire'}}) "
      "    assignSourceToPlayer(id, 3) end "
      "  setOnNewInputSource(meddle) "
      "  depth = depth - 1 end "
      "setOnNewInputSource(meddle)");
  // Each round adds a source while the bindings, transform and callback of the earlier rounds are
  // still installed.
  for (int round = 0; round < 4; ++round) {
    const std::int32_t id = addNamed(kGamepadSourceType, {"A", "B"});
    announce();
    push(id, 0, 1, now());
    push(id, 1, 0.8, now());
    push(id, 0, 0, now());
    step();
    step();
  }
  EXPECT_EQ(run("return type(getMapping(0)), depth"), "table, 0");
}

}  // namespace
}  // namespace qh
