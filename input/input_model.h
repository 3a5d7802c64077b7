#pragma once

// The game's ports, the players and their port states, and the bindings from
// source inputs to ports. Game thread only; nothing here is locked.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

inline constexpr std::uint16_t kNoPort = 0xFFFF;
inline constexpr std::uint8_t kMaxPlayers = 16;

// ---- Ports ----

using PortNameMap = std::map<std::string, std::uint16_t, std::less<>>;
extern PortNameMap digitalPortNames;
extern PortNameMap analogPortNames;
extern std::uint16_t digitalPortCount;
extern std::uint16_t analogPortCount;
// Key of the transform owning each port; 0 = none.
extern std::vector<std::uint16_t> digitalPortTransforms;
extern std::vector<std::uint16_t> analogPortTransforms;

// Index in bits 16-31; bit 0 set for a digital port.
using PortRef = std::uint32_t;
inline constexpr PortRef kNoPortRef = 0xFFFF0001u;
inline std::uint16_t portIndexOf(PortRef ref) { return static_cast<std::uint16_t>(ref >> 16); }
inline bool isDigitalPortRef(PortRef ref) { return (ref & 1u) != 0; }

PortRef findPortByName(std::string_view name);

// Fills both name maps from the lists (index = position), sets the counts,
// gives every player fresh states for every port and clears the transform
// tables. The caller has refused repeated names.
void declareInputPorts(const std::vector<std::string>& digitalNames,
                       const std::vector<std::string>& analogNames);

// ---- Players ----

struct DigitalPortState {
  std::uint8_t raw = 0;
  std::uint8_t previous = 0;
  std::uint8_t held = 0;
  std::uint8_t pressed = 0;
  std::uint8_t released = 0;
  std::int32_t lastSource = 0;
  std::int32_t lastInput = -1;
  std::uint64_t lastTime = 0;
  std::vector<std::uint16_t> bindingKeys;
};

struct AnalogPortState {
  double raw = 0;
  double previous = 0;
  double value = 0;
  std::uint8_t changed = 0;
  std::int32_t lastSource = 0;
  std::int32_t lastInput = -1;
  std::uint64_t lastTime = 0;
  std::vector<std::uint16_t> bindingKeys;
};

struct DigitalSend {
  std::uint16_t port;
  std::uint8_t pressed;
  std::uint8_t relative;
};

struct AnalogSend {
  double value;
  std::uint16_t port;
  std::uint8_t relative;
};

struct PlayerInput {
  std::vector<DigitalPortState> digitalPorts;
  std::vector<AnalogPortState> analogPorts;
  std::vector<DigitalSend> digitalSends;
  std::vector<AnalogSend> analogSends;
  std::vector<std::string> inputData;  // nothing fills it
};

extern std::uint8_t playerCount;
extern std::vector<PlayerInput> players;

// Sets the number of players (n as an unsigned byte; 0, above 16 and the
// current count change nothing). Inputs of removed players move to player 0
// with their bindings (moveInputToPlayer).
void resizePlayerTable(std::uint32_t n);

// The port state of a player, or null when either is out of range.
DigitalPortState* digitalPortOf(std::uint32_t player, std::uint32_t port);
AnalogPortState* analogPortOf(std::uint32_t player, std::uint32_t port);

// ---- Bindings ----

struct DigitalBinding {
  double cutoff = 0.5;
  std::uint8_t isInverted = 0;
  std::uint8_t isToggle = 0;
  std::uint8_t canConcede = 1;
  std::uint8_t repeatFrame = 0;
  std::uint16_t port = 0;
};

struct AnalogBinding {
  double origin = 0;
  double deadzone = 0;
  double scale = 1;
  std::uint8_t isRelative = 0;
  std::uint8_t canConcede = 1;
  std::uint8_t repeatFrame = 0;
  std::uint16_t port = 0;
};

struct DigitalBindingRecord : DigitalBinding {
  std::uint64_t nextRepeat = 0;
  std::uint8_t active = 0;
};

struct AnalogBindingRecord : AnalogBinding {
  std::uint64_t nextRepeat = 0;
  double contribution = 0;
};

extern std::map<std::uint16_t, DigitalBindingRecord> digitalBindings;
extern std::map<std::uint16_t, AnalogBindingRecord> analogBindings;
extern std::uint16_t nextDigitalBindingKey;
extern std::uint16_t nextAnalogBindingKey;

// Find-or-create lookups (defaults, port 0) for the makers of bindings.
DigitalBindingRecord& emplaceDigitalBinding(std::uint16_t key);
AnalogBindingRecord& emplaceAnalogBinding(std::uint16_t key);
// Plain lookups for every reader: null for a key that is not bound.
DigitalBindingRecord* findDigitalBinding(std::uint16_t key);
AnalogBindingRecord* findAnalogBinding(std::uint16_t key);

struct InputBindingUpdate {
  std::uint32_t inputIndex = 0;
  std::vector<DigitalBinding> digital;
  std::vector<AnalogBinding> analog;
};

struct BindingUpdate {
  std::int32_t sourceId = 0;
  std::vector<InputBindingUpdate> inputs;
};

extern std::vector<BindingUpdate> bindingUpdates;
// Set by every queued update, never cleared: ends the input step's hold.
extern bool bindingsChanged;

// Takes the next key of a 16-bit counter that no live record of `map` holds
// (after the counter wrapped, live keys are stepped over; 0 too when
// `zeroIsNone`). False when every key is live.
template <class Map>
bool takeFreeKey(const Map& map, std::uint16_t& counter, bool zeroIsNone, std::uint16_t& key) {
  for (std::uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    const std::uint16_t candidate = counter++;
    if (zeroIsNone && candidate == 0) continue;
    if (map.find(candidate) == map.end()) {
      key = candidate;
      return true;
    }
  }
  return false;
}

// ---- Program state ----

// Everything above, the transforms and the new-source callback back to their
// state at program start, with one player. Lua references are dropped without
// release (for a state that is gone). For tests and shutdown.
void resetInputModel();

}  // namespace qh
