/*
 * Translates SDL events into input events made of a source, an input number, a value and SDL's own
 * timestamp, and queues them. translateInputEvent picks a translator by event type; that one finds
 * or creates the device's source, checks the SDL number against the recorded layout and converts
 * the value to game units. Joystick and gamepad events are kept apart by how the device was
 * opened. Touch alone keeps state between events: which finger holds which slot, how many are down
 * and which slot is the latest.
 */
#include "input/event_translation.h"

#include <SDL3/SDL.h>

#include "input/device_sources.h"
#include "input/input_sources.h"
#include "input/system_source.h"

namespace qh {
namespace {

// Mouse inputs.
constexpr std::int32_t kMouseX = 5;
constexpr std::int32_t kMouseY = 6;
constexpr std::int32_t kMouseXMotion = 7;
constexpr std::int32_t kMouseYMotion = 8;
constexpr std::int32_t kWheelX = 9;
constexpr std::int32_t kWheelY = 10;

// Touch inputs: six per finger slot, after six for the latest finger.
constexpr std::int32_t kLatestPress = 0;
// Fingers in slots 10 and above are still tracked and can drive the "Latest" inputs, but have none
// of their own.
constexpr std::uint8_t kFingerSlotsWithInputs = 10;
constexpr std::int32_t kInputsPerFinger = 6;

void queue(std::int32_t source, std::int32_t input, double value, std::uint64_t time) {
  queueInputEvent({source, input, value, time});
}

void translateKey(const SDL_KeyboardEvent& key, double value) {
  // Auto-repeat is dropped, so a held key queues a single 1 until its release.
  if (key.down && key.repeat) return;
  const std::int32_t input = keyboardInputOf(key.scancode);
  // Tested before the source is looked up, so a key without a name does not create a keyboard.
  if (input < 0) return;
  queue(findOrAddKeyboardSource(key.which, key.timestamp), input, value, key.timestamp);
}

void translateMouseMotion(const SDL_MouseMotionEvent& motion, const WindowView& view) {
  // SDL makes mouse events out of touches under this id. The touches arrive as finger events as
  // well and would otherwise count twice.
  if (motion.which == SDL_TOUCH_MOUSEID) return;
  const std::int32_t source = findOrAddMouseSource(motion.which, motion.timestamp, view);
  // In relative mode only the motion inputs are fed; "X" and "Y" keep their last values.
  if (view.relativeMouseMode()) {
    queue(source, kMouseXMotion, motion.xrel, motion.timestamp);
    // SDL's y grows downwards and the game's upwards, so a move of 3 down is queued as -3.
    queue(source, kMouseYMotion, -static_cast<double>(motion.yrel), motion.timestamp);
  } else {
    queuePointerPosition(source, motion.x, motion.y, motion.timestamp, view);
  }
}

void translateMouseButton(const SDL_MouseButtonEvent& button, const WindowView& view) {
  if (button.which == SDL_TOUCH_MOUSEID || button.button < 1 || button.button > 5) return;
  const std::int32_t source = findOrAddMouseSource(button.which, button.timestamp, view);
  // SDL counts buttons from 1, and inputs 0 to 4 are the five buttons.
  queue(source, button.button - 1, button.down ? 1.0 : 0.0, button.timestamp);
}

void translateWheel(const SDL_MouseWheelEvent& wheel, const WindowView& view) {
  if (wheel.which == SDL_TOUCH_MOUSEID) return;
  const std::int32_t source = findOrAddMouseSource(wheel.which, wheel.timestamp, view);
  // With a flipped direction SDL delivers the amounts negated; multiplying by -1 restores them.
  const double sign = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
  queue(source, kWheelX, sign * wheel.x, wheel.timestamp);
  queue(source, kWheelY, sign * wheel.y, wheel.timestamp);
}

// Null for a device opened as a gamepad. SDL reports its moves as joystick events too, and those
// must not be queued next to the gamepad events.
const JoystickEntry* plainJoystick(SDL_JoystickID id) {
  auto it = joystickTable().find(id);
  if (it == joystickTable().end() || it->second.gamepad) return nullptr;
  return &it->second;
}

// The counterpart of plainJoystick: only entries with a gamepad handle pass.
const JoystickEntry* gamepad(SDL_JoystickID id) {
  auto it = joystickTable().find(id);
  if (it == joystickTable().end() || !it->second.gamepad) return nullptr;
  return &it->second;
}

// Numbers outside the layout recorded at open would write other inputs.
void translateJoystickAxis(const SDL_JoyAxisEvent& axis) {
  const JoystickEntry* entry = plainJoystick(axis.which);
  // With axes from 10 and hats from 14, axis numbers 0 to 3 pass.
  if (!entry || axis.axis >= entry->hatBase - entry->axisBase) return;
  queue(entry->sourceId, entry->axisBase + axis.axis, axisValue(axis.value), axis.timestamp);
}

void translateJoystickHat(const SDL_JoyHatEvent& hat) {
  const JoystickEntry* entry = plainJoystick(hat.which);
  // Each hat uses two inputs: with hats from 14 and 16 inputs in all, only hat 0 passes and writes
  // 14 and 15.
  if (!entry || hat.hat >= (entry->inputCount - entry->hatBase) / 2) return;
  const auto [x, y] = hatValues(hat.value);
  const std::int32_t input = entry->hatBase + 2 * hat.hat;
  queue(entry->sourceId, input, x, hat.timestamp);
  queue(entry->sourceId, input + 1, y, hat.timestamp);
}

void translateJoystickButton(const SDL_JoyButtonEvent& button) {
  const JoystickEntry* entry = plainJoystick(button.which);
  // Buttons fill the inputs below the first axis, so their number is the input itself.
  if (!entry || button.button >= entry->axisBase) return;
  queue(entry->sourceId, button.button, button.down ? 1.0 : 0.0, button.timestamp);
}

void translateGamepadAxis(const SDL_GamepadAxisEvent& axis) {
  const JoystickEntry* entry = gamepad(axis.which);
  // There are no hats in a gamepad's layout, so its axes run up to the input count.
  if (!entry || axis.axis >= entry->inputCount - entry->axisBase) return;
  queue(entry->sourceId, entry->axisBase + axis.axis, axisValue(axis.value), axis.timestamp);
}

void translateGamepadButton(const SDL_GamepadButtonEvent& button) {
  const JoystickEntry* entry = gamepad(button.which);
  if (!entry || button.button >= entry->axisBase) return;
  queue(entry->sourceId, button.button, button.down ? 1.0 : 0.0, button.timestamp);
}

void translateBattery(const SDL_JoyBatteryEvent& battery) {
  auto it = joystickTable().find(battery.which);
  if (it == joystickTable().end()) return;
  SourcePowerInfo power;
  power.powerState = powerStateCode(battery.state);
  // The battery event carries no connection state, so the device is asked again.
  power.isWired =
      SDL_GetJoystickConnectionState(it->second.joystick) != SDL_JOYSTICK_CONNECTION_WIRELESS ? 1
                                                                                              : 0;
  power.charge = chargeFromPercent(battery.percent);
  setSourcePowerInfo(it->second.sourceId, power);
}

// The lowest slot no finger holds, or none when all 256 are taken.
bool takeFreeSlot(const TouchEntry& touch, std::uint8_t& slot) {
  // The map is ordered by slot, so the first mismatch is the lowest gap: with 0, 1 and 3 in use,
  // the walk stops at 2.
  int candidate = 0;
  for (const auto& [used, finger] : touch.slotFingers) {
    if (used != candidate) break;
    ++candidate;
  }
  if (candidate > 255) return false;
  slot = static_cast<std::uint8_t>(candidate);
  return true;
}

// Queues everything about a finger except its press. One finger can feed two groups of inputs, its
// own slot's and the "Latest" ones.
void queueFingerPlace(TouchEntry& touch, std::uint8_t slot, const SDL_TouchFingerEvent& finger,
                      const WindowView& view) {
  int width = 0;
  int height = 0;
  view.sizeInPixels(width, height);
  const GameViewport& viewport = view.viewport();
  // The finger's pixel position, as 32-bit floats.
  const float x = finger.x * static_cast<float>(width);
  const float y = finger.y * static_cast<float>(height);
  // The order must match the touch names after "Press": X, Y, X Motion, Y Motion, Pressure. SDL
  // gives places and moves as fractions of the window, so 0.25 across 800 pixels is 200, and the
  // vertical move is negated because the game's y points up.
  const double values[5] = {
      pointerGameX(x, viewport),
      pointerGameY(y, view.pixelHeight(), viewport),
      static_cast<double>(finger.dx * static_cast<float>(width)) * viewport.scaleX,
      -(static_cast<double>(finger.dy * static_cast<float>(height)) * viewport.scaleY),
      finger.pressure,
  };
  // The first six inputs belong to the latest finger, so slot 1 has its press at 12 and its X at
  // 13.
  const std::int32_t press = kInputsPerFinger * slot + kInputsPerFinger;
  if (slot < kFingerSlotsWithInputs)
    for (int i = 0; i < 5; ++i) queue(touch.sourceId, press + 1 + i, values[i], finger.timestamp);
  if (slot == touch.latestSlot)
    for (int i = 0; i < 5; ++i)
      queue(touch.sourceId, kLatestPress + 1 + i, values[i], finger.timestamp);
}

// A finger keeps its slot from its first event until it is lifted or canceled. A motion from an
// unknown finger also claims a slot, and a finger that finds all slots taken is ignored.
void translateFinger(const SDL_TouchFingerEvent& finger, const WindowView& view) {
  TouchEntry& touch = findOrAddTouchDevice(finger.touchID, finger.timestamp);
  const bool lifted =
      finger.type == SDL_EVENT_FINGER_UP || finger.type == SDL_EVENT_FINGER_CANCELED;
  std::uint8_t slot = 0;
  if (auto it = touch.fingerSlots.find(finger.fingerID); it != touch.fingerSlots.end()) {
    slot = it->second;
  } else {
    // Lifting a finger that never touched changes nothing.
    if (lifted || !takeFreeSlot(touch, slot)) return;
    touch.fingerSlots.emplace(finger.fingerID, slot);
    // The two maps mirror each other and must be changed together: one finds a finger's slot, the
    // other finds free slots.
    touch.slotFingers.emplace(slot, finger.fingerID);
    touch.latestSlot = slot;
  }
  const std::int32_t press = kInputsPerFinger * slot + kInputsPerFinger;
  const std::uint64_t time = finger.timestamp;
  if (lifted) {
    if (slot < kFingerSlotsWithInputs) queue(touch.sourceId, press, 0.0, time);
    touch.fingerSlots.erase(finger.fingerID);
    touch.slotFingers.erase(slot);
    // A finger first seen through a motion was never counted as down, so the count may already be
    // 0 and must not wrap.
    if (touch.fingersDown > 0) --touch.fingersDown;
    // While other fingers remain, another one becomes the latest and "Latest Press" stays down. It
    // is released only when the last finger leaves.
    if (slot == touch.latestSlot) {
      if (touch.fingerSlots.empty())
        queue(touch.sourceId, kLatestPress, 0.0, time);
      else
        touch.latestSlot = touch.fingerSlots.rbegin()->second;  // the largest finger id
    }
    return;
  }
  // The place is queued ahead of the press, so the press comes when the position is already
  // current.
  queueFingerPlace(touch, slot, finger, view);
  if (finger.type != SDL_EVENT_FINGER_DOWN) return;
  if (slot < kFingerSlotsWithInputs) queue(touch.sourceId, press, 1.0, time);
  // A further finger releases and presses "Latest Press" again.
  if (touch.fingersDown != 0) queue(touch.sourceId, kLatestPress, 0.0, time);
  queue(touch.sourceId, kLatestPress, 1.0, time);
  // All 256 slots can be held at once, one more than the counter can hold, so it stops at 255
  // instead of wrapping to 0.
  if (touch.fingersDown < 255) ++touch.fingersDown;
}

}  // namespace

double pointerGameX(double x, const GameViewport& viewport) {
  return (x - static_cast<double>(viewport.gameAreaX)) * viewport.scaleX;
}

// Flips the axis so that 0 is the lowest pixel row: with a height of 720, no offset and a scale of
// 1, y 0 becomes 719 and y 719 becomes 0.
double pointerGameY(double y, std::uint32_t pixelHeight, const GameViewport& viewport) {
  return (static_cast<double>(pixelHeight) - 1.0 - (static_cast<double>(viewport.gameAreaY) + y)) *
         viewport.scaleY;
}

void queuePointerPosition(std::int32_t sourceId, float x, float y, std::uint64_t time,
                          const WindowView& view) {
  const GameViewport& viewport = view.viewport();
  queue(sourceId, kMouseX, pointerGameX(x, viewport), time);
  queue(sourceId, kMouseY, pointerGameY(y, view.pixelHeight(), viewport), time);
}

// The negative range is one step longer, so each side has its own divisor and both ends land
// exactly on 1 and -1. The sign stays as SDL gives it.
double axisValue(std::int16_t raw) {
  return raw > 0 ? static_cast<double>(raw) / 32767.0 : static_cast<double>(raw) / 32768.0;
}

// Returns x first, with up and right positive. The centered position and combinations that are not
// listed give zero for both.
std::pair<double, double> hatValues(std::uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP: return {0.0, 1.0};
    case SDL_HAT_RIGHT: return {1.0, 0.0};
    case SDL_HAT_RIGHTUP: return {1.0, 1.0};
    case SDL_HAT_DOWN: return {0.0, -1.0};
    case SDL_HAT_RIGHTDOWN: return {1.0, -1.0};
    case SDL_HAT_LEFT: return {-1.0, 0.0};
    case SDL_HAT_LEFTUP: return {-1.0, 1.0};
    case SDL_HAT_LEFTDOWN: return {-1.0, -1.0};
    default: return {0.0, 0.0};
  }
}

void translateInputEvent(const SDL_Event& event, const WindowView& view) {
  switch (event.type) {
    case SDL_EVENT_QUIT: queueSystemExit(event.quit.timestamp); break;
    case SDL_EVENT_SYSTEM_THEME_CHANGED: queueSystemTheme(event.common.timestamp); break;
    case SDL_EVENT_KEY_DOWN: translateKey(event.key, 1.0); break;
    case SDL_EVENT_KEY_UP: translateKey(event.key, 0.0); break;
    case SDL_EVENT_MOUSE_MOTION: translateMouseMotion(event.motion, view); break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: translateMouseButton(event.button, view); break;
    case SDL_EVENT_MOUSE_WHEEL: translateWheel(event.wheel, view); break;
    // Devices are opened only from the joystick event. SDL's separate arrival event for gamepads
    // falls to the default case and is ignored.
    case SDL_EVENT_JOYSTICK_ADDED:
      addJoystickOrGamepad(event.jdevice.timestamp, event.jdevice.which);
      break;
    case SDL_EVENT_JOYSTICK_REMOVED:
      removeJoystickSource(event.jdevice.timestamp, event.jdevice.which);
      break;
    case SDL_EVENT_JOYSTICK_BATTERY_UPDATED: translateBattery(event.jbattery); break;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: translateJoystickAxis(event.jaxis); break;
    case SDL_EVENT_JOYSTICK_HAT_MOTION: translateJoystickHat(event.jhat); break;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: translateJoystickButton(event.jbutton); break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: translateGamepadAxis(event.gaxis); break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: translateGamepadButton(event.gbutton); break;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED: translateFinger(event.tfinger, view); break;
    default: break;
  }
}

}  // namespace qh
