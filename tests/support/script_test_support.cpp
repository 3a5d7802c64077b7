/*
 * Gives tests a Lua state to run snippets in and turns their results into plain text that can be
 * compared. ScriptState owns the state, and the other functions borrow its pointer.
 * registerTestClasses adds two classes whose records are counted when made and when deleted; the
 * counters are shared by the whole process, so registering again sets them back to zero. Global
 * recording keeps its list in the Lua registry, so recordNewGlobals has to run before the code
 * whose names recordedGlobals should return.
 */
#include "tests/support/script_test_support.h"

#include <lauxlib.h>

#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "resources/native_record.h"
#include "script/class_shell.h"
#include "script/lua_state.h"

namespace qh::test {

void forgetLogRepeats() {
  rotateLogRepeats();
  rotateLogRepeats();
}

// Repeats are forgotten first so that a start-up message already printed for an earlier state
// appears again in startOutput. The capture ends with the constructor, so its text is copied out
// here.
ScriptState::ScriptState() {
  forgetLogRepeats();
  CapturedOutput output;
  L = createLuaState();
  startOutput = output.text();
}

// The capture outlives closeLuaState, so whatever finalisers print while the state closes stays
// out of the test's output.
ScriptState::~ScriptState() {
  CapturedOutput quiet;
  closeLuaState();
}

namespace {

std::string render(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER: {
      if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
      const double value = lua_tonumber(L, index);
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", value);
      std::string result = text;
      // "%.17g" prints the float 3.0 as "3", the same as the integer 3; the suffix makes it "3.0".
      // Infinities and NaN are left as printed.
      if (std::isfinite(value) && value == std::floor(value)) result += ".0";
      return result;
    }
    case LUA_TSTRING: return lua_tostring(L, index);
    default: return luaL_typename(L, index);
  }
}

}  // namespace

std::string precompiledChunk(const std::string& source) {
  lua_State* L = luaL_newstate();
  std::string chunk;
  if (luaL_loadstring(L, source.c_str()) == LUA_OK)
    lua_dump(
        L,
        [](lua_State*, const void* bytes, std::size_t size, void* out) {
          static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
          return 0;
        },
        &chunk, 0);
  lua_close(L);
  return chunk;
}

std::string evaluate(lua_State* L, std::string_view code) {
  const int top = lua_gettop(L);
  // A null mode accepts text and binary chunks alike, so the result of precompiledChunk can be run
  // here too.
  if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK ||
      lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    // An error value need not be a string: for error({}) lua_tostring gives null, and the result
    // is just "error: ".
    std::string result = std::string("error: ") + (message ? message : "");
    lua_settop(L, top);
    return result;
  }
  std::string result;
  for (int index = top + 1; index <= lua_gettop(L); ++index) {
    if (index > top + 1) result += ", ";
    result += render(L, index);
  }
  lua_settop(L, top);
  return result;
}

namespace {

struct ThingRecord {
  double value = 0;
  int id = 0;
};

const RecordTag& thingTag() {
  static const RecordTag& tag = recordTag("TestThing");
  return tag;
}

const RecordTag& otherTag() {
  static const RecordTag& tag = recordTag("OtherThing");
  return tag;
}

ThingCounters thingCount;
ThingCounters otherCount;

// The tag comes in as a function because recordTag runs only at run time, while a template
// argument must be a constant.
template <const RecordTag& (*Tag)()>
int getValue(lua_State* L) {
  lua_pushnumber(L, static_cast<ThingRecord*>(checkRecord(L, 1, Tag()))->value);
  return 1;
}

template <const RecordTag& (*Tag)()>
int setValue(lua_State* L) {
  static_cast<ThingRecord*>(checkRecord(L, 1, Tag()))->value = lua_tonumberx(L, 2, nullptr);
  return 0;
}

int getId(lua_State* L) {
  lua_pushinteger(L, static_cast<ThingRecord*>(checkRecord(L, 1, thingTag()))->id);
  return 1;
}

template <const RecordTag& (*Tag)(), ThingCounters& Count>
int freeThing(lua_State* L) {
  // A null record is neither deleted nor counted, so freed rises once for each record really
  // deleted.
  if (auto* record = static_cast<ThingRecord*>(takeRecord(L, 1, Tag()))) {
    delete record;
    ++Count.freed;
  }
  return 0;
}

template <const RecordTag& (*Tag)(), ThingCounters& Count>
int makeThing(lua_State* L) {
  checkClassShell(L, 1);
  // The id is the new count: the first thing after registerTestClasses has id 1, the second id 2.
  auto* record = new ThingRecord{0, ++Count.made};
  pushRecord(L, record, Tag());
  pushClassInstance(L, Tag().kindName, 1);
  return 1;
}

int describeThing(lua_State* L) {
  auto* record = static_cast<ThingRecord*>(checkInstanceRecord(L, 1, thingTag()));
  lua_pushfstring(L, "thing %d", record->id);
  return 1;
}

}  // namespace

ThingCounters& thingCounters() { return thingCount; }
ThingCounters& otherCounters() { return otherCount; }

void registerTestClasses(lua_State* L) {
  thingCount = {};
  otherCount = {};
  lua_register(L, "describeThing", describeThing);
  lua_register(L, "makeThing", (makeThing<thingTag, thingCount>));
  lua_register(L, "makeOther", (makeThing<otherTag, otherCount>));

  ClassShell thing("TestThing", freeThing<thingTag, thingCount>);
  thing.addProperty("value", getValue<thingTag>, setValue<thingTag>);
  thing.addProperty("id", getId, nullptr);
  thing.addGlobalMethod("Describe", "describeThing");
  thing.registerClass(L);

  ClassShell other("OtherThing", freeThing<otherTag, otherCount>);
  other.addProperty("value", getValue<otherTag>, setValue<otherTag>);
  other.registerClass(L);
}

namespace {

constexpr const char* kRecordedGlobalsKey = "qh.test.recordedGlobals";

// __newindex(t, k, v): note k, then store it.
int recordGlobal(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRecordedGlobalsKey);
  lua_pushvalue(L, 2);
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  lua_pop(L, 1);
  // With the list popped, the key and value are on top again. The raw store bypasses __newindex,
  // which would otherwise call this function without end.
  lua_rawset(L, 1);
  return 0;
}

}  // namespace

void recordNewGlobals(lua_State* L) {
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kRecordedGlobalsKey);
  lua_pushglobaltable(L);
  lua_newtable(L);
  lua_pushcfunction(L, recordGlobal);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

// Without an earlier recordNewGlobals the registry field is nil, whose raw length is 0, so the
// result is empty.
std::vector<std::string> recordedGlobals(lua_State* L) {
  std::vector<std::string> names;
  lua_getfield(L, LUA_REGISTRYINDEX, kRecordedGlobalsKey);
  const auto count = static_cast<lua_Integer>(lua_rawlen(L, -1));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    names.emplace_back(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return names;
}

}  // namespace qh::test
