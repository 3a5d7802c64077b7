#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qh {

// Source type codes as scripts see them.
enum InputSourceType : std::int32_t {
  kSystemSourceType = 0,
  kKeyboardSourceType = 1,
  kMouseSourceType = 2,
  kTouchSourceType = 3,
  kGamepadSourceType = 4,
  kArcadePadSourceType = 5,
  kArcadeStickSourceType = 6,
  kDancePadSourceType = 7,
  kDrumKitSourceType = 8,
  kFlightStickSourceType = 9,
  kGuitarSourceType = 10,
  kThrottleSourceType = 11,
  kWheelSourceType = 12,
  kOtherJoystickSourceType = 13,
};

// Power state codes, for the system battery and joystick batteries alike.
enum PowerStateCode : std::int32_t {
  kPowerPlugOnly = 0,
  kPowerBatteryOnly = 1,
  kPowerCharging = 2,
  kPowerCharged = 3,
  kPowerUnknown = 4,
};

// What createInputSource is told about a device.
struct InputSourceInfo {
  std::string name;
  std::string idTag;
  std::int32_t type = 0;
  std::uint8_t monoLed = 0;
  std::uint8_t playerLed = 0;
  std::uint8_t rgbLed = 0;
  std::uint8_t rumble = 0;
  std::uint8_t triggerRumble = 0;
};

struct SourcePowerInfo {
  std::int32_t powerState = kPowerPlugOnly;
  std::uint8_t isWired = 1;
  std::uint8_t charge = 0;  // percent
};

// The binding keys of one bound input.
struct InputBindings {
  std::vector<std::uint16_t> digitalKeys;
  std::vector<std::uint16_t> analogKeys;
};

// One device: its description, then its inputs. Made on the main thread,
// owned by the game thread once announced; only the power fields are
// shared, under `mutex`.
struct InputSource : InputSourceInfo {
  std::vector<double> inputValues;
  std::map<std::string, std::int32_t, std::less<>> inputIndices;
  std::vector<std::uint8_t> inputPlayers;
  std::map<std::int32_t, InputBindings> inputBindings;
  std::mutex mutex;
  std::int32_t powerState = kPowerPlugOnly;
  std::uint8_t isWired = 1;
  std::uint8_t charge = 0;
};

// A source announced (with its record) or removed (without one).
struct SourceEvent {
  std::uint64_t time;  // SDL nanoseconds
  std::int32_t sourceId;
  InputSource* source;
};

// One new value of one input.
struct InputEvent {
  std::int32_t sourceId;
  std::int32_t inputIndex;
  double value;
  std::uint64_t time;  // SDL nanoseconds
};

}  // namespace qh
