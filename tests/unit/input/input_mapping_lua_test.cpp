// getMapping and getReverseMapping, and the round trip through updateMapping.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "input/input_model.h"
#include "input/input_sources.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

// Binds through Lua scripts against a keyboard source with eight named inputs. The scripts reach
// it through the global `id` and turn tables into comparable text with the global function `show`.
class Mapping : public test::InputScriptTest {
 protected:
  void SetUp() override {
    InputScriptTest::SetUp();
    run("setInputPorts({'Jump', 'Fire'}, {'MoveX', 'MoveY'})");
    // Keys are sorted because pairs visits them in no fixed order. Numbers carry their Lua type,
    // so an integer 3 and a float 3.0 give different text.
    run("function show(t) "  // a table as sorted text, keys and values
        "  if type(t) ~= 'table' then return math.type(t) and (math.type(t) .. ':' .. t) or "
        "    tostring(t) end "
        "  local keys = {} for k in pairs(t) do keys[#keys + 1] = k end "
        "  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end) "
        "  local parts = {} for _, k in ipairs(keys) do "
        "    parts[#parts + 1] = tostring(k) .. '=' .. show(t[k]) end "
        "  return '{' .. table.concat(parts, ' ') .. '}' end");
    InputSourceInfo info;
    info.type = kKeyboardSourceType;
    source = createInputSource(info, {"Space", "A", "B", "C", "D", "E", "F", "G"}, {}, 0);
    test::takeInAnnouncedSources();
    // The id is known at run time only, so it is passed as a global that the scripts in the tests
    // can name.
    lua_pushinteger(L, source);
    lua_setglobal(L, "id");
  }
  std::int32_t source = 0;
};

TEST_F(Mapping, FormsOfTheBindingsInForce) {
  struct Row {
    const char* mapping;
    const char* plain;  // show(getMapping(id))
  };
  // The short form leaves out options that have their default value, and a single binding without
  // options shrinks to its port name. The expected text is thus often simpler than a list of
  // bindings.
  const Row rows[] = {
      {"{Space = 'Fire'}", "{Space=Fire}"},
      {"{Space = {'Jump', isToggle = true}}", "{Space={1=Jump isToggle=true}}"},
      {"{Space = {'MoveX', 'Jump'}}", "{Space={1=Jump 2=MoveX}}"},  // digital first
      {"{Space = {'Jump', repeatFrame = 3}, A = {'MoveY', scale = -1}}",
       "{A={1=MoveY scale=float:-1.0} Space={1=Jump repeatFrame=integer:3}}"},
      {"{Space = false}", "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mapping);
    // Removes what the previous row bound; an update leaves inputs it does not name as they were,
    // so A would otherwise show up in later rows.
    run("updateMapping(id, {Space = false, A = false})");
    step();
    run(std::string("updateMapping(id, ") + row.mapping + ")");
    EXPECT_EQ(run("return show(getMapping(id))"), "{}");  // queued, not yet in force
    step();
    EXPECT_EQ(run("return show(getMapping(id))"), row.plain);
  }
  run("updateMapping(id, {Space = 'Fire'})");
  step();
  // With true as second argument each binding is a table in a list with all its options, defaults
  // included.
  EXPECT_EQ(run("return show(getMapping(id, true))"),
            "{Space={1={1=Fire canConcede=true cutoff=float:0.5 isInverted=false "
            "isToggle=false repeatFrame=integer:0}}}");
  // A source that does not exist gives an empty table and no error.
  EXPECT_EQ(run("return show(getMapping(999))"), "{}");
}

TEST_F(Mapping, RandomBindingsSurviveTheRoundTrip) {
  // A fixed seed, so a failing round comes out the same in each run.
  std::mt19937 random(23);
  const char* digitalPorts[] = {"'Jump'", "'Fire'"};
  const char* analogPorts[] = {"'MoveX'", "'MoveY'"};
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto binding = [&]() -> std::string {
    if (pick(2) == 0) {
      std::string port = digitalPorts[pick(2)];
      if (pick(3) == 0) return port;
      // Eighths, quarters and halves print exactly in the six decimals of std::to_string, and they
      // are exact doubles as well, so the text and the stored value agree.
      return "{" + port + ", cutoff = " + std::to_string(pick(9) / 8.0) +
             ", isInverted = " + (pick(2) ? "true" : "false") +
             ", isToggle = " + (pick(2) ? "true" : "false") +
             ", canConcede = " + (pick(2) ? "true" : "false") +
             ", repeatFrame = " + std::to_string(pick(300)) + "}";
    }
    std::string port = analogPorts[pick(2)];
    if (pick(3) == 0) return port;
    return "{" + port + ", origin = " + std::to_string(pick(5) / 4.0) +
           ", deadzone = " + std::to_string(pick(5) / 8.0) +
           ", scale = " + std::to_string(pick(9) / 2.0 - 2) +
           ", isRelative = " + (pick(2) ? "true" : "false") +
           ", canConcede = " + (pick(2) ? "true" : "false") +
           ", repeatFrame = " + std::to_string(pick(9)) + "}";
  };
  for (int round = 0; round < 20; ++round) {
    std::string mapping = "{";
    for (const char* input : {"Space", "A", "B", "C", "D", "E", "F", "G"}) {
      mapping += std::string(input) + " = ";
      // 0 gives an empty list, which unbinds the input, 1 a bare binding, and 2 or 3 a list. This
      // covers the different shapes that updateMapping reads.
      const int count = pick(4);
      if (count == 1) {
        mapping += binding();
      } else {
        mapping += "{";
        for (int i = 0; i < count; ++i) mapping += "{" + binding() + "}, ";
        mapping += "}";
      }
      mapping += ", ";
    }
    mapping += "}";
    SCOPED_TRACE(mapping);
    run("updateMapping(id, " + mapping + ")");
    step();
    // A copy taken before the round trip, as the updates below change the source's own table.
    const auto keys = findInputSource(source)->inputBindings;
    // Assigned without `local`, so that the later run calls can still read these globals.
    run("plain, full = getMapping(id), getMapping(id, true) "
        "before, beforeFull = show(plain), show(full)");
    // Feeding the short form back must restore defaults it left out, which is why the full form is
    // compared afterwards as well.
    run("updateMapping(id, plain)");
    step();
    EXPECT_EQ(
        run("return show(getMapping(id)) == before, show(getMapping(id, true)) == beforeFull"),
        "true, true");
    run("updateMapping(id, full)");
    step();
    EXPECT_EQ(run("return show(getMapping(id)) == before"), "true");
    for (const auto& [input, bindings] : findInputSource(source)->inputBindings) {
      // Equal keys mean that the bindings were recognised and changed in place. The text alone
      // would look the same if they had been removed and made anew.
      EXPECT_EQ(bindings.digitalKeys, keys.at(input).digitalKeys);  // updated in place
      EXPECT_EQ(bindings.analogKeys, keys.at(input).analogKeys);
    }
  }
}

TEST_F(Mapping, ReverseMappingListsEachInputOnce) {
  // Space has two bindings to Jump with different options, but the reverse mapping names the input
  // once.
  run("updateMapping(id, {Space = {'Jump', {'Jump', cutoff = 0.2}}, A = 'Fire', B = {'MoveX'}})");
  step();
  EXPECT_EQ(run("return show(getReverseMapping('Jump'))"),
            "{" + std::to_string(source) + "={1=Space}}");
  // A port without bindings and an unknown name both give an empty table.
  EXPECT_EQ(run("return show(getReverseMapping('MoveX')), show(getReverseMapping('Nope')), "
                "show(getReverseMapping('MoveY'))"),
            "{" + std::to_string(source) + "={1=B}}, {}, {}");
}

// A finaliser that changes the input tables while getMapping builds tables.
TEST_F(Mapping, AFinaliserRunningInsideGetMapping) {
  run("setInputTransform('Jump', function(j) return j end) "
      "updateMapping(id, {Space = {'Jump', 'MoveX'}, A = 'Fire', B = 'MoveY'})");
  step();
  // Each of the 200 objects is garbage at once, and its finaliser runs at some later collection.
  // It resizes the player table twice, queues an update and drops a transform, all of which touch
  // state that getMapping may be reading.
  run("local mt = {__gc = function() setMaxPlayers(4) setMaxPlayers(1) "
      "  updateMapping(id, {Space = false}) setInputTransform('Jump', nil) "
      "  setOnNewInputSource(function() end) end} "
      "for i = 1, 200 do setmetatable({}, mt) end");
  // 1000 full mappings allocate enough tables to set off collections, so finalisers get to run in
  // the middle of building one.
  for (int i = 0; i < 50; ++i) run("for i = 1, 20 do local m = getMapping(id, true) end");
  // Which updates have been applied depends on when the collector ran, so the contents are left
  // unchecked.
  EXPECT_EQ(run("return type(getMapping(id))"), "table");
}

}  // namespace
}  // namespace qh
