/*
 * Makes input sources out of SDL devices and remembers which SDL id belongs to which source. Each
 * source gets an ordered list of input names, and a name's position is the input number that the
 * event translation queues, so the lists and that code must agree. Keyboards, mice and touch
 * devices get their source on first use, while joysticks and gamepads are opened on arrival and
 * held open until they are removed or the program shuts down. The tables carry no lock of their
 * own.
 */
#include "input/device_sources.h"

#include <SDL3/SDL.h>

#include <array>
#include <string>
#include <vector>

#include "input/event_translation.h"
#include "input/input_sources.h"

namespace qh {
namespace {

constexpr int kScancodeCount = SDL_SCANCODE_COUNT;

// One input per named scancode, shared by every keyboard source; built from
// SDL's names when the first keyboard appears.
struct KeyboardLayout {
  // Indexed by input number; the array below leads from a scancode to that number, with -1 for a
  // scancode that has no name.
  std::vector<std::string> names;
  std::array<std::int32_t, kScancodeCount> inputOfScancode;
};

KeyboardLayout buildKeyboardLayout() {
  KeyboardLayout layout;
  layout.inputOfScancode.fill(-1);
  for (int scancode = 0; scancode < kScancodeCount; ++scancode) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    // A nameless scancode takes no number, so inputs stay without gaps: if scancodes 0 to 3 have
    // no name and 4 has one, 4 becomes input 0.
    if (!name || !*name) continue;
    // The numbers tested below are positions in this list, not scancodes, so they hold only while
    // the same earlier scancodes have names.
    const auto input = static_cast<std::int32_t>(layout.names.size());
    // Two scancodes SDL names like others: keep every input name distinct.
    if (input == 114)
      layout.names.emplace_back("Menu 2");
    else if (input == 151)
      layout.names.emplace_back("Return 2");
    else
      layout.names.emplace_back(name);
    layout.inputOfScancode[scancode] = input;
  }
  return layout;
}

// Built by whichever call comes first, a key lookup or a new keyboard source, and then kept for
// the rest of the run.
const KeyboardLayout& keyboardLayout() {
  static const KeyboardLayout layout = buildKeyboardLayout();
  return layout;
}

std::map<SDL_KeyboardID, std::int32_t> keyboardSources;
std::map<SDL_MouseID, std::int32_t> mouseSources;
// Each entry owns an open SDL handle, which has to be closed before the entry is erased.
JoystickTable openJoysticks;
// References handed out by findOrAddTouchDevice stay valid when other devices are added, as
// std::map does not move its elements.
std::map<SDL_TouchID, TouchEntry> touchTable;

// The first five follow SDL's button numbers less one. The other positions are repeated as
// constants in the event translation, so a reordering must be made in both places.
const std::vector<std::string> kMouseInputs = {
    "Left Click", "Middle Click", "Right Click", "Extra 1", "Extra 2", "X",
    "Y",          "X Motion",     "Y Motion",    "Wheel X", "Wheel Y"};

// Buttons come in the order of SDL_GamepadButton and then axes in that of SDL_GamepadAxis, because
// SDL's numbers are used directly as offsets into this list.
const std::vector<std::string> kGamepadInputs = {
    "South",      "East",          "West",           "North",      "Back",       "Guide",
    "Start",      "L Stick Press", "R Stick Press",  "L Shoulder", "R Shoulder", "D-Pad Up",
    "D-Pad Down", "D-Pad Left",    "D-Pad Right",    "Capture",    "R Paddle 1", "L Paddle 1",
    "R Paddle 2", "L Paddle 2",    "Touchpad Press", "Extra 1",    "Extra 2",    "Extra 3",
    "Extra 4",    "Extra 5",       "L Stick X",      "L Stick Y",  "R Stick X",  "R Stick Y",
    "L Trigger",  "R Trigger"};
// Also the position of "L Stick X", the first axis. It must equal the number of button names
// above.
constexpr std::int32_t kGamepadButtons = 26;

// Six "Latest" names and ten fingers of six make 66. A finger's name stands at 6 * finger + kind,
// so "Finger 2 Y" is 6 * 2 + 2 = 14.
std::vector<std::string> touchInputNames() {
  static const char* const kKinds[] = {"Press", "X", "Y", "X Motion", "Y Motion", "Pressure"};
  std::vector<std::string> names;
  names.reserve(66);
  for (const char* kind : kKinds) names.push_back(std::string("Latest ") + kind);
  for (int finger = 1; finger <= 10; ++finger)
    for (const char* kind : kKinds)
      names.push_back("Finger " + std::to_string(finger) + " " + kind);
  return names;
}

// "Keyboard", then "Keyboard2", "Keyboard3"... for devices SDL has no name for.
std::string deviceName(const char* sdlName, const char* word, std::size_t known) {
  if (sdlName && *sdlName) return sdlName;
  // `known` counts named devices too: a nameless keyboard that follows one named keyboard becomes
  // "Keyboard2".
  return known == 0 ? std::string(word) : word + std::to_string(known + 1);
}

struct TypeWord {
  std::int32_t code;
  const char* word;
};

// Code and word come from one table so that a source's type and its fallback name agree. Types not
// listed count as a plain joystick.
TypeWord typeOf(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_GAMEPAD: return {kGamepadSourceType, "Gamepad"};
    case SDL_JOYSTICK_TYPE_WHEEL: return {kWheelSourceType, "Wheel"};
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return {kArcadeStickSourceType, "Arcade Stick"};
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return {kFlightStickSourceType, "Flight Stick"};
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return {kDancePadSourceType, "Dance Pad"};
    case SDL_JOYSTICK_TYPE_GUITAR: return {kGuitarSourceType, "Guitar"};
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return {kDrumKitSourceType, "Drum Kit"};
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return {kArcadePadSourceType, "Arcade Pad"};
    case SDL_JOYSTICK_TYPE_THROTTLE: return {kThrottleSourceType, "Throttle"};
    default: return {kOtherJoystickSourceType, "Joystick"};
  }
}

SourcePowerInfo joystickPower(SDL_Joystick* joystick) {
  // Stays negative when SDL can't tell the charge, which chargeFromPercent turns into 0.
  int percent = -1;
  const SDL_PowerState state = SDL_GetJoystickPowerInfo(joystick, &percent);
  SourcePowerInfo power;
  power.powerState = powerStateCode(state);
  // Anything but a wireless connection counts as wired, including one that SDL can't determine.
  power.isWired =
      SDL_GetJoystickConnectionState(joystick) != SDL_JOYSTICK_CONNECTION_WIRELESS ? 1 : 0;
  power.charge = chargeFromPercent(percent);
  return power;
}

}  // namespace

JoystickTable& joystickTable() { return openJoysticks; }

std::map<SDL_TouchID, TouchEntry>& touchDevices() { return touchTable; }

// The position is only a hint: a poor one costs time, not correctness. An entry that already
// exists comes back with its contents untouched.
JoystickEntry& emplaceJoystickEntry(JoystickTable::iterator position, SDL_JoystickID id) {
  return openJoysticks.try_emplace(position, id)->second;
}

std::int32_t powerStateCode(SDL_PowerState state) {
  switch (state) {
    case SDL_POWERSTATE_ON_BATTERY: return kPowerBatteryOnly;
    case SDL_POWERSTATE_NO_BATTERY: return kPowerPlugOnly;
    case SDL_POWERSTATE_CHARGING: return kPowerCharging;
    case SDL_POWERSTATE_CHARGED: return kPowerCharged;
    default: return kPowerUnknown;
  }
}

// An unknown charge and an empty battery both give 0, so the two can't be told apart by this
// number; 130 gives 100.
std::uint8_t chargeFromPercent(int percent) {
  if (percent < 0) return 0;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

std::int32_t findOrAddKeyboardSource(SDL_KeyboardID keyboardId, std::uint64_t time) {
  if (auto it = keyboardSources.find(keyboardId); it != keyboardSources.end()) return it->second;
  InputSourceInfo info;
  info.name = deviceName(SDL_GetKeyboardNameForID(keyboardId), "Keyboard", keyboardSources.size());
  // The SDL id in the tag tells apart two keyboards with the same name.
  info.idTag = "Keyboard" + std::to_string(keyboardId);
  info.type = kKeyboardSourceType;
  const std::int32_t id = createInputSource(info, keyboardLayout().names, {}, time);
  keyboardSources.emplace(keyboardId, id);
  return id;
}

std::int32_t keyboardInputOf(SDL_Scancode scancode) {
  // Checked before the lookup, since the array has no entry outside this range.
  if (scancode < 0 || scancode >= kScancodeCount) return -1;
  return keyboardLayout().inputOfScancode[scancode];
}

std::int32_t findOrAddMouseSource(SDL_MouseID mouseId, std::uint64_t time, const WindowView& view) {
  if (auto it = mouseSources.find(mouseId); it != mouseSources.end()) return it->second;
  InputSourceInfo info;
  info.name = deviceName(SDL_GetMouseNameForID(mouseId), "Mouse", mouseSources.size());
  info.idTag = "Mouse" + std::to_string(mouseId);
  info.type = kMouseSourceType;
  const std::int32_t id = createInputSource(info, kMouseInputs, {}, time);
  mouseSources.emplace(mouseId, id);
  // The first event of a mouse may be a click or a wheel turn, which does not set "X" and "Y".
  // Queuing the current position gives them a value from the start.
  if (id >= 0) {
    float x = 0;
    float y = 0;
    SDL_GetMouseState(&x, &y);
    queuePointerPosition(id, x, y, time, view);
  }
  return id;
}

std::int32_t joystickTypeCode(SDL_JoystickType type) { return typeOf(type).code; }

std::string joystickName(const char* sdlName, SDL_JoystickType type) {
  return sdlName && *sdlName ? std::string(sdlName) : std::string("Nameless ") + typeOf(type).word;
}

InputSourceInfo describeJoystick(SDL_Joystick* joystick) {
  InputSourceInfo info;
  const SDL_JoystickType type = SDL_GetJoystickType(joystick);
  info.name = joystickName(SDL_GetJoystickName(joystick), type);
  info.type = joystickTypeCode(type);
  // A GUID is written as 32 hex digits, and the last byte holds the terminator.
  char guid[33];
  SDL_GUIDToString(SDL_GetJoystickGUID(joystick), guid, sizeof guid);
  info.idTag = guid;
  const SDL_PropertiesID properties = SDL_GetJoystickProperties(joystick);
  auto flag = [properties](const char* name) -> std::uint8_t {
    // A property that SDL has not set reads as false, so the capability is reported as absent.
    return SDL_GetBooleanProperty(properties, name, false) ? 1 : 0;
  };
  info.monoLed = flag(SDL_PROP_JOYSTICK_CAP_MONO_LED_BOOLEAN);
  info.playerLed = flag(SDL_PROP_JOYSTICK_CAP_PLAYER_LED_BOOLEAN);
  info.rgbLed = flag(SDL_PROP_JOYSTICK_CAP_RGB_LED_BOOLEAN);
  info.rumble = flag(SDL_PROP_JOYSTICK_CAP_RUMBLE_BOOLEAN);
  info.triggerRumble = flag(SDL_PROP_JOYSTICK_CAP_TRIGGER_RUMBLE_BOOLEAN);
  return info;
}

void addJoystickOrGamepad(std::uint64_t time, SDL_JoystickID id) {
  // A second arrival of an open device would open it again and leak the
  // first handle and source.
  if (openJoysticks.count(id)) return;
  // SDL announces gamepads as joysticks too, so this one arrival serves both kinds.
  if (SDL_IsGamepad(id))
    addGamepadSource(time, id);
  else
    addJoystickSource(time, id);
}

// Inputs are laid out as buttons, axes, then two per hat. With 10 buttons, 4 axes and 1 hat the
// axes start at 10, the hat takes 14 and 15 under the names "A5" and "A6", and the count is 16.
void addJoystickSource(std::uint64_t time, SDL_JoystickID id) {
  SDL_Joystick* joystick = SDL_OpenJoystick(id);
  if (!joystick) return;
  // SDL returns -1 on failure, which would spoil the bases computed from these counts.
  const int buttons = std::max(SDL_GetNumJoystickButtons(joystick), 0);
  const int axes = std::max(SDL_GetNumJoystickAxes(joystick), 0);
  const int hats = std::max(SDL_GetNumJoystickHats(joystick), 0);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(buttons + axes + 2 * hats));
  for (int b = 1; b <= buttons; ++b) names.push_back("S" + std::to_string(b));
  for (int a = 1; a <= axes + 2 * hats; ++a) names.push_back("A" + std::to_string(a));
  const std::int32_t sourceId =
      createInputSource(describeJoystick(joystick), names, joystickPower(joystick), time);
  JoystickEntry& entry = emplaceJoystickEntry(openJoysticks.end(), id);
  entry = {joystick, nullptr, buttons, buttons + axes, static_cast<std::int32_t>(names.size()),
           sourceId};
}

void addGamepadSource(std::uint64_t time, SDL_JoystickID id) {
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  if (!gamepad) return;
  // This handle belongs to the gamepad and must not be closed on its own.
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad);
  const std::int32_t sourceId =
      createInputSource(describeJoystick(joystick), kGamepadInputs, joystickPower(joystick), time);
  JoystickEntry& entry = emplaceJoystickEntry(openJoysticks.end(), id);
  // The hat base stays 0 because gamepad axes are checked against the input count: 32 - 26 leaves
  // six.
  entry = {joystick, gamepad, kGamepadButtons, 0, static_cast<std::int32_t>(kGamepadInputs.size()),
           sourceId};
}

void removeJoystickSource(std::uint64_t time, SDL_JoystickID id) {
  auto it = openJoysticks.find(id);
  if (it == openJoysticks.end()) return;
  {
    // Held just for the push, so the device is closed outside the lock. The entry is still needed
    // here for its source id.
    std::lock_guard lock(sourceEventMutex());
    sourceEvents().push_back({time, it->second.sourceId, nullptr});
  }
  // Closing a gamepad also closes its joystick, so exactly one of the two calls is made.
  if (it->second.gamepad)
    SDL_CloseGamepad(it->second.gamepad);
  else
    SDL_CloseJoystick(it->second.joystick);
  openJoysticks.erase(it);
}

TouchEntry& findOrAddTouchDevice(SDL_TouchID touchId, std::uint64_t time) {
  auto it = touchTable.find(touchId);
  if (it != touchTable.end()) return it->second;
  InputSourceInfo info;
  // The name is made before the entry is inserted, so the size counts only earlier devices.
  info.name = deviceName(SDL_GetTouchDeviceName(touchId), "Touch", touchTable.size());
  info.idTag = "Touch" + std::to_string(touchId);
  info.type = kTouchSourceType;
  static const std::vector<std::string> names = touchInputNames();
  TouchEntry& entry = touchTable[touchId];
  entry.sourceId = createInputSource(info, names, {}, time);
  return entry;
}

// Unlike removeJoystickSource, this announces no removal; it only releases the handles and then
// drops the entries that pointed to them.
void closeInputDevices() {
  for (auto& [id, entry] : openJoysticks) {
    if (entry.gamepad)
      SDL_CloseGamepad(entry.gamepad);
    else
      SDL_CloseJoystick(entry.joystick);
  }
  openJoysticks.clear();
}

}  // namespace qh
