/*
 * Keeps the table of transforms and runs them on the ports of one player. Each port names its
 * owning transform by key in the port tables, with 0 for none, and those tables must agree with
 * the records here. A run pushes the raw states of the ports, calls the Lua function and writes
 * one result back per port. Runs come either directly from a caller or from the pending list,
 * which a flush empties in ascending order.
 */
#include "input/input_transforms.h"

#include <lauxlib.h>

#include <algorithm>
#include <deque>

#include "core/log.h"
#include "input/input_model.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"
#include "script/lua_state.h"

namespace qh {

std::map<std::uint16_t, InputTransform> inputTransforms;
// Numbering starts at 1 because 0 stands for no transform in the port tables.
std::uint16_t nextTransformKey = 1;
std::vector<std::uint32_t> pendingTransformRuns;

namespace {

std::vector<std::uint32_t> runningTransformRuns;  // the set a flush works on
bool flushing = false;
int runDepth = 0;
// Port lists copied before a call, one per nesting depth, kept for reuse (a
// deque, so that a deeper run never moves a shallower one's copy).
std::deque<std::vector<TransformPort>> portCopies;

// A table result gives the raw state first and the shown state second; any other value sets both.
// The edge flags are only added to, so a port that goes on and off within one frame ends with both
// pressed and released set. The index must be absolute, as values are pushed while it is in use.
void storeDigitalResult(lua_State* L, int index, DigitalPortState& state) {
  std::uint8_t raw;
  std::uint8_t shown;
  if (lua_istable(L, index)) {
    lua_rawgeti(L, index, 1);
    raw = lua_toboolean(L, -1) ? 1 : 0;
    lua_rawgeti(L, index, 2);
    shown = lua_toboolean(L, -1) ? 1 : 0;
    lua_pop(L, 2);
  } else {
    raw = shown = lua_toboolean(L, index) ? 1 : 0;
  }
  state.raw = raw;
  if (shown != state.held) {
    state.pressed |= shown;
    state.held = shown;
    state.released |= !shown;
  }
}

void storeAnalogResult(lua_State* L, int index, AnalogPortState& state) {
  double raw;
  double shown;
  if (lua_istable(L, index)) {
    lua_rawgeti(L, index, 1);
    raw = numberAt(L, -1);
    lua_rawgeti(L, index, 2);
    shown = numberAt(L, -1);
    lua_pop(L, 2);
  } else {
    raw = shown = numberAt(L, index);
  }
  state.raw = raw;
  // Only a different shown value marks the port as changed; a new raw value alone does not.
  if (shown != state.value) {
    state.value = shown;
    state.changed = 1;
  }
}

}  // namespace

void queueTransformRun(std::uint16_t key, std::uint8_t player) {
  // Key 3 with player 2 becomes 3 * 256 + 2 = 770. The sorted insert keeps a pair from being
  // queued twice and makes lower keys run first.
  const std::uint32_t pair = (static_cast<std::uint32_t>(key) << 8) | player;
  auto at = std::lower_bound(pendingTransformRuns.begin(), pendingTransformRuns.end(), pair);
  if (at == pendingTransformRuns.end() || *at != pair) pendingTransformRuns.insert(at, pair);
}

void removeInputTransform(lua_State* L, std::uint16_t key) {
  auto it = inputTransforms.find(key);
  if (it == inputTransforms.end()) return;
  for (const TransformPort& port : it->second.ports) {
    auto& table = port.isDigital ? digitalPortTransforms : analogPortTransforms;
    // The entry is cleared only while it still names this key, so a port that has passed to
    // another transform keeps its new owner.
    if (port.port < table.size() && table[port.port] == key) table[port.port] = 0;
  }
  // Copied out because erasing the record destroys it. Pending pairs of the key stay queued, and
  // runInputTransform skips a key without a record.
  const int function = it->second.function;
  inputTransforms.erase(it);
  if (L && function != 0) luaL_unref(L, LUA_REGISTRYINDEX, function);
}

InputTransform& emplaceInputTransform(std::uint16_t key) { return inputTransforms[key]; }

std::uint16_t addInputTransform(lua_State* L, const std::vector<TransformPort>& ports,
                                int function) {
  // Taking one port removes the whole transform that owned it, so that transform's other ports
  // become free as well.
  for (const TransformPort& port : ports) {
    const auto& table = port.isDigital ? digitalPortTransforms : analogPortTransforms;
    if (port.port < table.size() && table[port.port] != 0)
      removeInputTransform(L, table[port.port]);
  }
  std::uint16_t key = 0;
  if (ports.empty() || !takeFreeKey(inputTransforms, nextTransformKey, true, key)) {
    // A transform without ports would never run.
    if (!ports.empty()) logWarning("Every input transform key is in use; transform not set");
    if (L && function != 0) luaL_unref(L, LUA_REGISTRYINDEX, function);
    return 0;
  }
  InputTransform& record = emplaceInputTransform(key);
  record.ports = ports;
  record.function = function;
  for (const TransformPort& port : ports) {
    auto& table = port.isDigital ? digitalPortTransforms : analogPortTransforms;
    if (port.port < table.size()) table[port.port] = key;
  }
  return key;
}

void runInputTransform(std::uint16_t key, std::uint8_t player) {
  lua_State* L = luaState;
  auto it = inputTransforms.find(key);
  if (!L || it == inputTransforms.end() || player >= playerCount) return;
  // The function may change any input table: work from copies and look
  // everything up again afterwards.
  if (portCopies.size() <= static_cast<std::size_t>(runDepth)) portCopies.emplace_back();
  std::vector<TransformPort>& ports = portCopies[static_cast<std::size_t>(runDepth)];
  ports = it->second.ports;
  const int count = static_cast<int>(ports.size());
  // Room for the function and one argument per port.
  if (!lua_checkstack(L, count + 1)) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, it->second.function);
  for (const TransformPort& port : ports) {
    if (port.isDigital) {
      const DigitalPortState* state = digitalPortOf(player, port.port);
      lua_pushinteger(L, state ? state->raw : 0);
    } else {
      const AnalogPortState* state = analogPortOf(player, port.port);
      lua_pushnumber(L, state ? state->raw : 0.0);
    }
  }
  ++runDepth;
  const bool ran = pcallWarn(L, count, count);
  --runDepth;
  if (!ran) return;
  // The results land even when the function removed or replaced its own
  // transform meanwhile: the run had begun. The ports are looked up again, as
  // the player table may have shrunk.
  if (player < playerCount) {
    // A port named twice takes the later result.
    const int first = lua_gettop(L) - count + 1;
    for (int i = 0; i < count; ++i) {
      const TransformPort& port = ports[static_cast<std::size_t>(i)];
      if (port.isDigital) {
        if (DigitalPortState* state = digitalPortOf(player, port.port))
          storeDigitalResult(L, first + i, *state);
      } else if (AnalogPortState* state = analogPortOf(player, port.port)) {
        storeAnalogResult(L, first + i, *state);
      }
    }
  }
  lua_pop(L, count);
}

void flushTransformRuns() {
  if (flushing || pendingTransformRuns.empty()) return;
  flushing = true;
  // After the swap, new pairs go into the other vector, so the one being walked does not change.
  // The flushing flag stops a nested call from swapping them back.
  runningTransformRuns.swap(pendingTransformRuns);
  for (std::uint32_t pair : runningTransformRuns)
    runInputTransform(static_cast<std::uint16_t>(pair >> 8),
                      static_cast<std::uint8_t>(pair & 0xFF));
  runningTransformRuns.clear();
  flushing = false;
}

// The depth covers runs started directly by a rule or a repeat; the flag covers a whole flush,
// including the moments between its runs.
bool insideTransformRun() { return runDepth > 0 || flushing; }

}  // namespace qh
