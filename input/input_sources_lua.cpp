/*
 * Gives scripts their view of the connected input sources: ids, descriptions, power state, a
 * callback for new sources and the INPUT constants table. Most queries resolve the id in argument
 * 1 through the source table and push a neutral value when nothing is found. Descriptive fields
 * are read without a lock, while power fields, which another thread updates, are first copied
 * under the source's mutex. Setting the callback also runs it for sources already in the table.
 */
#include "input/input_sources_lua.h"

#include <lauxlib.h>

#include <bitset>
#include <mutex>
#include <string_view>
#include <vector>

#include "input/input_lua_args.h"
#include "input/input_queries.h"
#include "input/input_records.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

// One past the last source type, 13, so the answer for an unknown id cannot be mistaken for a real
// type.
constexpr lua_Integer kNoSourceType = 14;

InputSource* sourceOf(lua_State* L) { return findInputSource(sourceArgument(L, 1)); }

// Read under the source's mutex (the pump writes them); pushed after.
SourcePowerInfo powerOf(InputSource& source) {
  // The lock ends with this function, so a Lua error raised by a later push cannot leave the mutex
  // held.
  std::lock_guard lock(source.mutex);
  return {source.powerState, source.isWired, source.charge};
}

}  // namespace

int luaSetOnNewInputSource(lua_State* L) {
  // Zero marks that no callback was ever stored. The old registry slot is released first, or each
  // replacement would keep the earlier function alive.
  if (newSourceCallback != 0) luaL_unref(L, LUA_REGISTRYINDEX, newSourceCallback);
  // Reset before luaL_ref, which can raise on lack of memory; the released reference must not stay
  // behind in that case.
  newSourceCallback = 0;
  // Puts the argument on top, where luaL_ref takes it from; a missing argument becomes nil and
  // extra ones are dropped.
  lua_settop(L, 1);
  newSourceCallback = luaL_ref(L, LUA_REGISTRYINDEX);  // nil gives LUA_REFNIL
  // A copy of the ids, and the stored value pushed afresh for each call: a
  // callback may replace itself or change the table.
  for (std::int32_t id : listSourceIds()) {
    if (newSourceCallback == 0) break;
    lua_rawgeti(L, LUA_REGISTRYINDEX, newSourceCallback);
    lua_pushinteger(L, id);
    pcallWarn(L, 1, 0);
  }
  return 0;
}

int luaGetInputSources(lua_State* L) {
  // The ids come from an ordered map, so the array is in ascending id order.
  const std::vector<std::int32_t> ids = listSourceIds();
  lua_createtable(L, static_cast<int>(ids.size()), 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    lua_pushinteger(L, ids[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

int luaGetInputSourceType(lua_State* L) {
  InputSource* source = sourceOf(L);
  lua_pushinteger(L, source ? source->type : kNoSourceType);
  return 1;
}

int luaGetInputSourceName(lua_State* L) {
  InputSource* source = sourceOf(L);
  // Lua makes its own copy, so the string stays valid after the source is erased.
  lua_pushstring(L, source ? source->name.c_str() : "");
  return 1;
}

int luaGetInputSourceIDTag(lua_State* L) {
  InputSource* source = sourceOf(L);
  lua_pushstring(L, source ? source->idTag.c_str() : "");
  return 1;
}

int luaGetInputSourceNumPorts(lua_State* L) {
  InputSource* source = sourceOf(L);
  // Counts distinct names, not values: a source created with the names A, B, A reports 2.
  lua_pushnumber(L, source ? static_cast<double>(source->inputIndices.size()) : 0.0);
  return 1;
}

int luaGetInputSourcePortName(lua_State* L) {
  const std::int32_t id = sourceArgument(L, 1);
  // 1-based; compared unsigned, so 0 names nothing.
  // Unsigned: math.mininteger - 1 would overflow.
  const auto index =
      static_cast<std::uint32_t>(static_cast<lua_Unsigned>(integerArgument(L, 2)) - 1u);
  // Port 1 becomes index 0. Port 0 wraps to 4294967295 and port -1 to 4294967294; both exceed the
  // signed maximum and give "".
  const std::string_view name =
      index <= 0x7FFFFFFFu ? inputNameAt(id, static_cast<std::int32_t>(index)) : std::string_view{};
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int luaGetInputSourceCharge(lua_State* L) {
  InputSource* source = sourceOf(L);
  // Charge is a percentage, so -1 sets an unknown source apart from an empty battery at 0.
  lua_pushnumber(L, source ? static_cast<double>(powerOf(*source).charge) : -1.0);
  return 1;
}

int luaGetInputSourcePowerState(lua_State* L) {
  InputSource* source = sourceOf(L);
  // An unknown source gets the same code, 4, as a known one whose power state is unknown.
  lua_pushinteger(L, source ? powerOf(*source).powerState : kPowerUnknown);
  return 1;
}

int luaGetInputSourceIsWired(lua_State* L) {
  InputSource* source = sourceOf(L);
  lua_pushboolean(L, source && powerOf(*source).isWired);
  return 1;
}

int luaInputSourceHasRumble(lua_State* L) {
  InputSource* source = sourceOf(L);
  // Set when the record is built and not among the fields shared between threads, so it needs no
  // lock.
  lua_pushboolean(L, source && source->rumble);
  return 1;
}

int luaRumbleSource(lua_State* L) {
  // Rumble is not driven: the arguments are read and nothing else happens.
  (void)sourceArgument(L, 1);
  (void)lua_tonumberx(L, 2, nullptr);
  (void)lua_tonumberx(L, 3, nullptr);
  // No results are pushed, so a script cannot learn from the call whether the source exists.
  return 0;
}

int luaSendInputSourceData(lua_State* L) {
  (void)sourceArgument(L, 1);
  (void)nameArgument(L, 2);
  return 0;
}

int luaGetNumActivePlayers(lua_State* L) {
  // One bit for each possible uint8_t value, so set() stays in range. Inputs assigned to players
  // 0, 0, 1 on one source and 1, 3 on another count as 3.
  std::bitset<256> seen;
  for (std::int32_t id : listSourceIds())
    if (const InputSource* source = findInputSource(id))
      for (std::uint8_t player : source->inputPlayers) seen.set(player);
  // Inputs start out assigned to player 0, so a newly connected source with inputs already counts
  // as one player; with no sources the result is 0.
  lua_pushnumber(L, static_cast<double>(seen.count()));
  return 1;
}

void registerInputConstants(lua_State* L) {
  struct Constant {
    const char* name;
    lua_Integer value;
  };
  static constexpr Constant kConstants[] = {
      {"KEYBOARD", kKeyboardSourceType},
      {"MOUSE", kMouseSourceType},
      {"TOUCH", kTouchSourceType},
      {"GAMEPAD", kGamepadSourceType},
      {"ARCADE_PAD", kArcadePadSourceType},
      {"ARCADE_STICK", kArcadeStickSourceType},
      {"DANCE_PAD", kDancePadSourceType},
      {"DRUM_KIT", kDrumKitSourceType},
      {"FLIGHT_STICK", kFlightStickSourceType},
      {"THROTTLE", kThrottleSourceType},
      {"WHEEL", kWheelSourceType},
      {"OTHER", kOtherJoystickSourceType},
      {"PLUG_ONLY", kPowerPlugOnly},
      {"BATTERY_ONLY", kPowerBatteryOnly},
      {"CHARGING", kPowerCharging},
      {"CHARGED", kPowerCharged},
  };
  lua_createtable(L, 0, static_cast<int>(std::size(kConstants)));
  for (const Constant& constant : kConstants) {
    lua_pushstring(L, constant.name);
    lua_pushinteger(L, constant.value);
    // Takes the key and value just pushed and pops both, leaving the table on top for the next
    // constant.
    lua_rawset(L, -3);
  }
  // Pops the table, leaving the stack as it was; a second call would replace the global with a
  // fresh table.
  lua_setglobal(L, "INPUT");
}

}  // namespace qh
