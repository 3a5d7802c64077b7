/*
 * Answers script queries about per-player port state and queues the values scripts send to ports.
 * A query turns its arguments into a port name and player, maps the name to a key, finds that
 * player's state by the key and pushes one field; a failed lookup ends in false, zero or an empty
 * string. Sends take the same name maps but only append to the player's send lists, so sendInput
 * itself leaves port state untouched.
 */
#include "input/input_queries_lua.h"

#include <cstdint>
#include <string_view>

#include "input/input_lua_args.h"
#include "input/input_model.h"
#include "input/input_queries.h"

namespace qh {
namespace {

// A port query's name and player: the player only when exactly two
// arguments came.
struct PortQuery {
  std::string_view name;
  std::uint8_t player;
};

PortQuery portQuery(lua_State* L) {
  // With three or more arguments the count is not 2, so the extra ones make the query read player
  // 0 instead of argument 2.
  const std::uint8_t player = lua_gettop(L) == 2 ? playerArgument(L, 2) : 0;
  return {nameArgument(L, 1), player};
}

const DigitalPortState* digitalQuery(lua_State* L) {
  const PortQuery query = portQuery(L);
  auto it = digitalPortNames.find(query.name);
  // The map holds only the port's key; the state is looked up per player and may still be null for
  // a known name, so callers must test the result.
  return it == digitalPortNames.end() ? nullptr : digitalPortOf(query.player, it->second);
}

const AnalogPortState* analogQuery(lua_State* L) {
  const PortQuery query = portQuery(L);
  auto it = analogPortNames.find(query.name);
  return it == analogPortNames.end() ? nullptr : analogPortOf(query.player, it->second);
}

// The field comes in as a member pointer, so the four digital queries share one lookup. A null
// state stops the && before the member is read and gives false.
template <class Field>
int pushDigitalFlag(lua_State* L, Field field) {
  const DigitalPortState* state = digitalQuery(L);
  lua_pushboolean(L, state && state->*field);
  return 1;
}

template <class Field>
int pushAnalogNumber(lua_State* L, Field field) {
  const AnalogPortState* state = analogQuery(L);
  // An unknown port reads as 0.0, which a script cannot tell from an axis at rest.
  lua_pushnumber(L, state ? state->*field : 0.0);
  return 1;
}

// The data player: from argument 1 only when exactly one argument came.
const PlayerInput* dataPlayer(lua_State* L) {
  const std::uint8_t player = lua_gettop(L) == 1 ? playerArgument(L, 1) : 0;
  // Both bounds must hold before indexing: a player counts only below the current player count and
  // within the array.
  return player < playerCount && player < players.size() ? &players[player] : nullptr;
}

}  // namespace

int luaIsHeld(lua_State* L) { return pushDigitalFlag(L, &DigitalPortState::held); }
int luaWasHeld(lua_State* L) { return pushDigitalFlag(L, &DigitalPortState::previous); }
int luaWasPressed(lua_State* L) { return pushDigitalFlag(L, &DigitalPortState::pressed); }
int luaWasReleased(lua_State* L) { return pushDigitalFlag(L, &DigitalPortState::released); }
int luaGetAxis(lua_State* L) { return pushAnalogNumber(L, &AnalogPortState::value); }
int luaGetAxisPrevious(lua_State* L) { return pushAnalogNumber(L, &AnalogPortState::previous); }

// Looks up an analog port but answers with a boolean, so it cannot go through pushAnalogNumber.
int luaAxisChanged(lua_State* L) {
  const AnalogPortState* state = analogQuery(L);
  lua_pushboolean(L, state && state->changed);
  return 1;
}

int luaGetLastInputUsed(lua_State* L) {
  const PortQuery query = portQuery(L);
  const auto [source, input] = lastInputOfPort(query.name, query.player);
  // The cast through uint32 makes negative values large positive ones: an unknown port gives (0,
  // -1), which scripts receive as 0 and 4294967295.
  lua_pushnumber(L, static_cast<double>(static_cast<std::uint32_t>(source)));
  lua_pushnumber(L, static_cast<double>(static_cast<std::uint32_t>(input)));
  return 2;
}

int luaGetLastInputName(lua_State* L) {
  const PortQuery query = portQuery(L);
  const auto [source, input] = lastInputOfPort(query.name, query.player);
  // For a port without state the index is -1, which inputNameAt rejects, so the result is "" even
  // when a source with id 0 exists.
  const std::string_view name = inputNameAt(source, input);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int luaGetLastInputTime(lua_State* L) {
  const PortQuery query = portQuery(L);
  std::uint64_t time = 0;
  // Digital names take precedence here as in lastInputOfPort, so the time belongs to the same port
  // as the source and input reported there.
  if (auto it = digitalPortNames.find(query.name); it != digitalPortNames.end()) {
    if (const DigitalPortState* state = digitalPortOf(query.player, it->second))
      time = state->lastTime;
  } else if (auto at = analogPortNames.find(query.name); at != analogPortNames.end()) {
    if (const AnalogPortState* state = analogPortOf(query.player, at->second))
      time = state->lastTime;
  }
  // Pushed as an integer because a double would lose exactness above 2^53. An unknown port or
  // player gives 0.
  lua_pushinteger(L, static_cast<lua_Integer>(time));
  return 1;
}

int luaGetInputData(lua_State* L) {
  const PlayerInput* player = dataPlayer(L);
  const auto count = player ? player->inputData.size() : 0;
  // Without a player the count is 0 and the script gets an empty table, not nil.
  lua_createtable(L, static_cast<int>(count), 0);
  // Indexed afresh: pushing a string may run a finaliser.
  for (std::size_t i = 0; i < count; ++i) {
    const PlayerInput* now = dataPlayer(L);
    if (!now || i >= now->inputData.size()) break;
    lua_pushlstring(L, now->inputData[i].data(), now->inputData[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

int luaReceivedInputData(lua_State* L) {
  const PlayerInput* player = dataPlayer(L);
  lua_pushboolean(L, player && !player->inputData.empty());
  return 1;
}

int luaSendInput(lua_State* L) {
  const int count = lua_gettop(L);
  // Relative needs a third argument that is true in Lua. The player is read only with exactly four
  // arguments; any other count sends to player 0.
  const bool relative = count > 2 && lua_toboolean(L, 3);
  const std::uint8_t player = count == 4 ? playerArgument(L, 4) : 0;
  const std::string_view name = nameArgument(L, 1);
  // A digital send stores Lua truth as 1 or 0: the number 0 is true in Lua and sends 1, while nil,
  // false or a missing value sends 0. A name in neither map sends nothing.
  if (auto it = digitalPortNames.find(name); it != digitalPortNames.end()) {
    if (player < playerCount)
      players[player].digitalSends.push_back(
          {it->second, static_cast<std::uint8_t>(lua_toboolean(L, 2) ? 1 : 0),
           static_cast<std::uint8_t>(relative ? 1 : 0)});
  } else if (auto at = analogPortNames.find(name); at != analogPortNames.end()) {
    int isNumber = 0;
    // Numeric strings convert as well; a value that is not a number is sent as 0.0 rather than
    // dropped.
    const double value = lua_tonumberx(L, 2, &isNumber);
    if (player < playerCount)
      players[player].analogSends.push_back(
          {isNumber ? value : 0.0, at->second, static_cast<std::uint8_t>(relative ? 1 : 0)});
  }
  return 0;
}

}  // namespace qh
