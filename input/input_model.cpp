/*
 * Holds the shared input state as globals: port names and counts, players with their port states,
 * binding records and queued updates. Ports and player arrays are kept in step: declaring ports
 * rebuilds every player's states, and new players are sized from the current counts. Sources and
 * ports refer to bindings by 16-bit key, and the records live in two maps here. Changes to the
 * player count go through resizePlayerTable, which rehomes inputs before a player disappears.
 */
#include "input/input_model.h"

#include <cassert>

#include "input/binding_updates.h"
#include "input/input_ports_lua.h"
#include "input/input_sense.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "input/input_transforms.h"

namespace qh {

PortNameMap digitalPortNames;
PortNameMap analogPortNames;
std::uint16_t digitalPortCount = 0;
std::uint16_t analogPortCount = 0;
std::vector<std::uint16_t> digitalPortTransforms;
std::vector<std::uint16_t> analogPortTransforms;

std::uint8_t playerCount = 0;
std::vector<PlayerInput> players;

std::map<std::uint16_t, DigitalBindingRecord> digitalBindings;
std::map<std::uint16_t, AnalogBindingRecord> analogBindings;
std::uint16_t nextDigitalBindingKey = 0;
std::uint16_t nextAnalogBindingKey = 0;

std::vector<BindingUpdate> bindingUpdates;
bool bindingsChanged = false;

namespace {

// The one player exists from static initialisation on, whichever unit
// starts first: growing touches no source.
struct FirstPlayer {
  // Must stay below the globals above: objects in one unit are initialised in order of definition,
  // and this call already fills players.
  FirstPlayer() { resizePlayerTable(1); }
} firstPlayer;

PlayerInput freshPlayer() {
  PlayerInput player;
  player.digitalPorts.resize(digitalPortCount);
  player.analogPorts.resize(analogPortCount);
  return player;
}

}  // namespace

PortRef findPortByName(std::string_view name) {
  // Digital names are tried first. Digital index 3 gives 0x00030001 and analog index 3 gives
  // 0x00030000.
  if (auto it = digitalPortNames.find(name); it != digitalPortNames.end() && it->second != kNoPort)
    return (static_cast<PortRef>(it->second) << 16) + 1;
  if (auto it = analogPortNames.find(name); it != analogPortNames.end() && it->second != kNoPort)
    return static_cast<PortRef>(it->second) << 16;
  return kNoPortRef;
}

void declareInputPorts(const std::vector<std::string>& digitalNames,
                       const std::vector<std::string>& analogNames) {
  // Keeps 0xFFFF free as the index that means no port; luaSetInputPorts refuses longer lists
  // before calling.
  assert(digitalNames.size() < kNoPort && analogNames.size() < kNoPort);
  digitalPortNames.clear();
  analogPortNames.clear();
  for (std::size_t i = 0; i < digitalNames.size(); ++i)
    digitalPortNames.emplace(digitalNames[i], static_cast<std::uint16_t>(i));
  for (std::size_t i = 0; i < analogNames.size(); ++i)
    analogPortNames.emplace(analogNames[i], static_cast<std::uint16_t>(i));
  digitalPortCount = static_cast<std::uint16_t>(digitalNames.size());
  analogPortCount = static_cast<std::uint16_t>(analogNames.size());
  for (PlayerInput& player : players) {
    // Replaces whole states, so held values, last-input details and the ports' binding keys all
    // start empty.
    player.digitalPorts.assign(digitalPortCount, DigitalPortState{});
    player.analogPorts.assign(analogPortCount, AnalogPortState{});
  }
  digitalPortTransforms.assign(digitalPortCount, 0);
  analogPortTransforms.assign(analogPortCount, 0);
}

void resizePlayerTable(std::uint32_t requested) {
  // The cut to a byte comes before the checks: 257 counts as 1, and 256 becomes 0 and changes
  // nothing.
  const auto n = static_cast<std::uint8_t>(requested);
  if (n == 0 || n > kMaxPlayers || n == playerCount) return;
  if (n < playerCount) {
    // Inputs of the players that go move to player 0 first, so that their
    // keys and held ports follow them.
    for (std::int32_t id : listSourceIds()) {
      InputSource* source = findInputSource(id);
      if (!source) continue;
      // Going from four players to two moves the inputs of players 2 and 3 to player 0 and leaves
      // those of player 1 alone.
      for (std::uint32_t i = 0; i < source->inputPlayers.size(); ++i)
        if (source->inputPlayers[i] >= n) moveInputKeys(*source, id, i, 0);
    }
    // Shrunk only after the moves, because digitalPortOf and analogPortOf answer null for a player
    // at or above playerCount.
    players.resize(n);
    playerCount = n;
    // Runs queued for the players that went are skipped when they come up.
    if (!insideTransformRun()) flushTransformRuns();
    return;
  } else {
    players.reserve(n);
    while (players.size() < n) players.push_back(freshPlayer());
  }
  // Raised last, when an entry exists for every new player.
  playerCount = n;
}

// The pointer goes stale when ports are declared again or the player is removed, so look it up
// afresh after either.
DigitalPortState* digitalPortOf(std::uint32_t player, std::uint32_t port) {
  if (player >= playerCount || player >= players.size()) return nullptr;
  auto& ports = players[player].digitalPorts;
  return port < ports.size() ? &ports[port] : nullptr;
}

AnalogPortState* analogPortOf(std::uint32_t player, std::uint32_t port) {
  if (player >= playerCount || player >= players.size()) return nullptr;
  auto& ports = players[player].analogPorts;
  return port < ports.size() ? &ports[port] : nullptr;
}

// The subscript creates a default record for a missing key, and that record would point at port 0;
// code that only reads must use the find functions.
DigitalBindingRecord& emplaceDigitalBinding(std::uint16_t key) { return digitalBindings[key]; }
AnalogBindingRecord& emplaceAnalogBinding(std::uint16_t key) { return analogBindings[key]; }

// Map nodes do not move, so the pointer stays good while other keys come and go, until this record
// is erased.
DigitalBindingRecord* findDigitalBinding(std::uint16_t key) {
  auto it = digitalBindings.find(key);
  return it == digitalBindings.end() ? nullptr : &it->second;
}

AnalogBindingRecord* findAnalogBinding(std::uint16_t key) {
  auto it = analogBindings.find(key);
  return it == analogBindings.end() ? nullptr : &it->second;
}

void resetInputModel() {
  digitalPortNames.clear();
  analogPortNames.clear();
  digitalPortCount = 0;
  analogPortCount = 0;
  digitalPortTransforms.clear();
  analogPortTransforms.clear();
  players.clear();
  // Zeroed before the call below, which would otherwise return early for a count of 1 and leave
  // players empty. The port counts are cleared earlier because the new player is sized from them.
  playerCount = 0;
  resizePlayerTable(1);
  digitalBindings.clear();
  analogBindings.clear();
  nextDigitalBindingKey = 0;
  nextAnalogBindingKey = 0;
  bindingUpdates.clear();
  bindingsChanged = false;
  inputTransforms.clear();
  // Starts at 1, since 0 in the port transform tables means no transform.
  nextTransformKey = 1;
  pendingTransformRuns.clear();
  newSourceCallback = 0;
  portsDeclared = false;
  senseBaselines.clear();
}

}  // namespace qh
