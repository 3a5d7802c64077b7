#pragma once

#include <SDL3/SDL_joystick.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_power.h>
#include <SDL3/SDL_touch.h>

#include <cstdint>
#include <map>
#include <string>

#include "input/input_records.h"

struct SDL_Gamepad;

namespace qh {

class WindowView;

// An open joystick or gamepad and where its inputs start. The counts that
// events are checked against follow from the bases: buttons below axisBase,
// axes below hatBase (or inputCount for a gamepad), hats below the rest / 2.
struct JoystickEntry {
  SDL_Joystick* joystick = nullptr;
  SDL_Gamepad* gamepad = nullptr;  // none for a plain joystick
  std::int32_t axisBase = 0;
  std::int32_t hatBase = 0;
  std::int32_t inputCount = 0;
  std::int32_t sourceId = -1;
};
using JoystickTable = std::map<SDL_JoystickID, JoystickEntry>;

// Fingers of one touch device, each holding the slot its inputs use.
struct TouchEntry {
  std::map<SDL_FingerID, std::uint8_t> fingerSlots;
  std::map<std::uint8_t, SDL_FingerID> slotFingers;
  std::int32_t sourceId = -1;
  std::uint8_t fingersDown = 0;
  std::uint8_t latestSlot = 0;
};

// Main-thread tables.
JoystickTable& joystickTable();
std::map<SDL_TouchID, TouchEntry>& touchDevices();

// A zeroed entry for the id, or the existing one.
JoystickEntry& emplaceJoystickEntry(JoystickTable::iterator position, SDL_JoystickID id);

// The source of an SDL keyboard or mouse, made on first use. A new mouse
// queues its pointer's "X" and "Y" at `time`.
std::int32_t findOrAddKeyboardSource(SDL_KeyboardID keyboardId, std::uint64_t time);
std::int32_t findOrAddMouseSource(SDL_MouseID mouseId, std::uint64_t time, const WindowView& view);

// The input of a scancode on every keyboard source, or -1.
std::int32_t keyboardInputOf(SDL_Scancode scancode);

// The type code of an SDL joystick type, and the name of a joystick: SDL's,
// or "Nameless " and the type's word when SDL has none.
std::int32_t joystickTypeCode(SDL_JoystickType type);
std::string joystickName(const char* sdlName, SDL_JoystickType type);

// Name, GUID tag, type and capabilities of an open joystick or gamepad.
InputSourceInfo describeJoystick(SDL_Joystick* joystick);

// A joystick arrived: opens it as a gamepad or a plain joystick and makes
// its source and entry. An id already open, or one that cannot be opened,
// changes nothing.
void addJoystickOrGamepad(std::uint64_t time, SDL_JoystickID id);
void addJoystickSource(std::uint64_t time, SDL_JoystickID id);
void addGamepadSource(std::uint64_t time, SDL_JoystickID id);
// A joystick left: announces the removal, closes it and drops its entry.
void removeJoystickSource(std::uint64_t time, SDL_JoystickID id);

// The touch device's entry, with its source made on first use.
TouchEntry& findOrAddTouchDevice(SDL_TouchID touchId, std::uint64_t time);

// Shutdown: closes every gamepad and joystick still open, in id order.
void closeInputDevices();

// Power data in the engine's codes; a charge outside 0..100 is clamped.
std::int32_t powerStateCode(SDL_PowerState state);
std::uint8_t chargeFromPercent(int percent);

}  // namespace qh
