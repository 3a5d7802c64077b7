// Gamepads and joysticks through SDL's virtual devices (dummy video driver).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/device_sources.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

// SDL takes a virtual device's capabilities from which of these callbacks its description sets, so
// the bodies only need to report success; a callback left null makes the matching flag of the
// source come out as 0.
bool rumble(void*, Uint16, Uint16) { return true; }
bool rumbleTriggers(void*, Uint16, Uint16) { return true; }
bool setLed(void*, Uint8, Uint8, Uint8) { return true; }

// An input event without its time and source id, so that expected lists can be written as
// literals. The comparison is exact, also for the double.
struct Change {
  std::int32_t input;
  double value;
  bool operator==(const Change&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints readable pairs when a list
// comparison fails.
void PrintTo(const Change& c, std::ostream* os) { *os << "{" << c.input << ", " << c.value << "}"; }

// Keeps the order of the events. A wrong source id fails the test but does not stop it, and the
// change still enters the list, so the caller's comparison reports it as well.
std::vector<Change> changesOf(const std::vector<InputEvent>& events, std::int32_t source) {
  std::vector<Change> changes;
  for (const InputEvent& e : events) {
    EXPECT_EQ(e.sourceId, source);
    changes.push_back({e.inputIndex, e.value});
  }
  return changes;
}

// A press, a full stick or an up hat on the button, axis or hat `number`.
SDL_Event numbered(SDL_EventType type, SDL_JoystickID id, Uint8 number) {
  // Only the fields for the given type are filled in. A type without a case of its own is filled
  // in as a hat event, so callers must keep to the four cases and SDL_EVENT_JOYSTICK_HAT_MOTION.
  SDL_Event event = test::eventOfType(type);
  switch (type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      event.gbutton.which = id;
      event.gbutton.button = number;
      event.gbutton.down = true;
      break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      event.gaxis.which = id;
      event.gaxis.axis = number;
      event.gaxis.value = 32767;
      break;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
      event.jbutton.which = id;
      event.jbutton.button = number;
      event.jbutton.down = true;
      break;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      event.jaxis.which = id;
      event.jaxis.axis = number;
      event.jaxis.value = 32767;
      break;
    default:
      event.jhat.which = id;
      event.jhat.hat = number;
      event.jhat.value = SDL_HAT_UP;
      break;
  }
  return event;
}

// Drives one virtual device per test: attach() creates it, the SDL_SetJoystickVirtual* calls
// change its state, and settle() or push() turns the resulting SDL events into input events.
// Arrivals and removals come separately, through test::takeSourceEvents().
class VirtualDevices : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The video driver has to be chosen before SDL initialises video on the next line.
    test::useDummyVideo();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD));
  }
  void SetUp() override {
    // Empties both queues, since attach() expects exactly one source event and an earlier leftover
    // would be counted with it.
    test::translateQueued(view);
    test::takeSourceEvents();
  }
  void TearDown() override {
    // A test may have closed or detached the device already, hence both checks. The handle goes
    // first, then the device, and the pump after that lets the removal be announced.
    if (handle_) SDL_CloseJoystick(handle_);
    if (id_ && SDL_IsJoystickVirtual(id_)) SDL_DetachVirtualJoystick(id_);
    test::translateQueued(view);
    // Deletes sources whose arrival no test took. A removal carries a null source, for which
    // delete does nothing; a source that a test did take is that test's to release.
    for (const SourceEvent& e : test::takeSourceEvents()) delete e.source;
  }

  // Attaches the device, lets the pump announce it and opens a handle of the
  // test's own to drive it.
  SourceEvent attach(const SDL_VirtualJoystickDesc& desc) {
    // SDL returns 0 when attaching fails.
    id_ = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id_, 0u) << SDL_GetError();
    test::translateQueued(view);
    auto events = test::takeSourceEvents();
    EXPECT_EQ(events.size(), 1u);
    // The virtual setters need an open joystick. SDL counts opens, so closing this handle leaves
    // any other one on the device valid.
    handle_ = SDL_OpenJoystick(id_);
    // SDL reports every axis once after the first change: drain that first.
    for (int axis = 0; axis < desc.naxes; ++axis) SDL_SetJoystickVirtualAxis(handle_, axis, 0);
    settle();
    // With no arrival this gives a default event instead of reading past the end; the tests then
    // check the source pointer before using it.
    return events.empty() ? SourceEvent{} : events[0];
  }

  // Passes over what SDL queued, for example the initial axis events of an
  // opened device.
  std::vector<InputEvent> settle() {
    // The virtual setters only store the new state; SDL compares it and queues events during this
    // update.
    SDL_UpdateJoysticks();
    return test::translateQueued(view);
  }

  std::vector<InputEvent> push(SDL_Event event) {
    // SDL fills in the current time only where the timestamp is 0, so this one stays as it is.
    event.common.timestamp = 4242;
    SDL_PushEvent(&event);
    return test::translateQueued(view);
  }

  test::FakeWindowView view;
  SDL_JoystickID id_ = 0;
  SDL_Joystick* handle_ = nullptr;
};

SDL_VirtualJoystickDesc gamepadDescription() {
  SDL_VirtualJoystickDesc desc;
  // Zeroes the description and sets its version field, which SDL checks on attaching. It must come
  // before the other assignments, or it would wipe them.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 26;
  desc.name = "Test Pad";
  desc.Rumble = rumble;
  desc.SetLED = setLed;
  return desc;
}

// Its 12 buttons, 4 axes and one hat make 18 inputs, because the hat counts as two axis-like
// inputs.
SDL_VirtualJoystickDesc flightStickDescription() {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
  desc.naxes = 4;
  desc.nbuttons = 12;
  desc.nhats = 1;
  desc.name = "Test Stick";
  desc.RumbleTriggers = rumbleTriggers;
  return desc;
}

TEST_F(VirtualDevices, AGamepadBecomesAThirtyTwoInputSource) {
  const SourceEvent arrival = attach(gamepadDescription());
  ASSERT_NE(arrival.source, nullptr);
  // The source is never entered in the source table here, so the test owns it and frees it on any
  // exit.
  std::unique_ptr<InputSource> source(arrival.source);
  EXPECT_EQ(source->name, "Test Pad");
  EXPECT_EQ(source->type, kGamepadSourceType);
  EXPECT_EQ(source->idTag.size(), 32u);
  EXPECT_EQ(source->rumble, 1);
  EXPECT_EQ(source->rgbLed, 1);
  EXPECT_EQ(source->triggerRumble, 0);
  EXPECT_EQ(source->monoLed, 0);
  EXPECT_EQ(source->isWired, 1);
  EXPECT_EQ(
      test::inputNames(*source),
      (std::vector<std::string>{
          "South",      "East",          "West",           "North",      "Back",       "Guide",
          "Start",      "L Stick Press", "R Stick Press",  "L Shoulder", "R Shoulder", "D-Pad Up",
          "D-Pad Down", "D-Pad Left",    "D-Pad Right",    "Capture",    "R Paddle 1", "L Paddle 1",
          "R Paddle 2", "L Paddle 2",    "Touchpad Press", "Extra 1",    "Extra 2",    "Extra 3",
          "Extra 4",    "Extra 5",       "L Stick X",      "L Stick Y",  "R Stick X",  "R Stick Y",
          "L Trigger",  "R Trigger"}));
  const auto& entry = joystickTable().at(id_);
  EXPECT_NE(entry.gamepad, nullptr);
  EXPECT_EQ(entry.sourceId, arrival.sourceId);
  // Axes follow the 26 buttons: axis 0 is input 26 and axis 5 is input 31, the last of 32.
  EXPECT_EQ(entry.axisBase, 26);
  EXPECT_EQ(entry.inputCount, 32);

  // Only the gamepad events count; the device's joystick events give nothing.
  SDL_SetJoystickVirtualAxis(handle_, 0, -32768);
  SDL_SetJoystickVirtualButton(handle_, 3, true);
  // Both ends of the range land exactly on -1.0 and 1.0, although -32768 is one step further out
  // than 32767.
  EXPECT_EQ(changesOf(settle(), arrival.sourceId), (std::vector<Change>{{26, -1.0}, {3, 1.0}}));
  SDL_SetJoystickVirtualButton(handle_, 3, false);
  SDL_SetJoystickVirtualAxis(handle_, 1, 32767);
  // SDL's update sends axes before buttons, so the axis change comes first even though the button
  // was set first.
  EXPECT_EQ(changesOf(settle(), arrival.sourceId), (std::vector<Change>{{27, 1.0}, {3, 0.0}}));

  // Numbers outside the layout, and a second arrival of an open device.
  EXPECT_TRUE(push(numbered(SDL_EVENT_GAMEPAD_BUTTON_DOWN, id_, 26)).empty());
  EXPECT_TRUE(push(numbered(SDL_EVENT_GAMEPAD_AXIS_MOTION, id_, 6)).empty());
  SDL_Event added = test::eventOfType(SDL_EVENT_JOYSTICK_ADDED);
  added.jdevice.which = id_;
  push(added);
  EXPECT_TRUE(test::takeSourceEvents().empty());

  // Detached: announced as removed, entry gone.
  SDL_CloseJoystick(handle_);
  // Keeps TearDown from closing the handle twice. The id stays set, as the table look-up below
  // still needs it.
  handle_ = nullptr;
  SDL_DetachVirtualJoystick(id_);
  settle();
  const auto removal = test::takeSourceEvents();
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].sourceId, arrival.sourceId);
  // A removal has only the id; the source object itself is still held by the test.
  EXPECT_EQ(removal[0].source, nullptr);
  EXPECT_EQ(joystickTable().count(id_), 0u);
}

TEST_F(VirtualDevices, APlainStickHasButtonsAxesAndHatInputs) {
  const SourceEvent arrival = attach(flightStickDescription());
  ASSERT_NE(arrival.source, nullptr);
  std::unique_ptr<InputSource> source(arrival.source);
  EXPECT_EQ(source->name, "Test Stick");
  EXPECT_EQ(source->type, kFlightStickSourceType);
  EXPECT_EQ(source->triggerRumble, 1);
  EXPECT_EQ(source->rumble, 0);
  EXPECT_EQ(test::inputNames(*source),
            (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10",
                                      "S11", "S12", "A1", "A2", "A3", "A4", "A5", "A6"}));
  const auto& entry = joystickTable().at(id_);
  EXPECT_EQ(entry.gamepad, nullptr);
  EXPECT_EQ(entry.axisBase, 12);
  // 12 buttons plus 4 axes put the hat's horizontal part at input 16 and its vertical part at 17.
  EXPECT_EQ(entry.hatBase, 16);

  SDL_SetJoystickVirtualHat(handle_, 0, SDL_HAT_RIGHTDOWN);
  const auto hat = settle();
  // Right is +1 and down is -1, so up is positive on a hat.
  EXPECT_EQ(changesOf(hat, arrival.sourceId), (std::vector<Change>{{16, 1.0}, {17, -1.0}}));
  ASSERT_EQ(hat.size(), 2u);
  // One hat event makes both changes, so they share its time.
  EXPECT_EQ(hat[0].time, hat[1].time);
  // This axis already rests at 0, so it adds no change to the list below.
  SDL_SetJoystickVirtualAxis(handle_, 3, 0);
  // The smallest step off centre arrives as 1/32767 on input 12 + 2 = 14: no dead zone is applied.
  SDL_SetJoystickVirtualAxis(handle_, 2, 1);
  SDL_SetJoystickVirtualButton(handle_, 11, true);
  EXPECT_EQ(changesOf(settle(), arrival.sourceId),
            (std::vector<Change>{{14, 1.0 / 32767}, {11, 1.0}}));

  // 12, 4 and 1 are each one past the last valid number of their kind.
  EXPECT_TRUE(push(numbered(SDL_EVENT_JOYSTICK_BUTTON_DOWN, id_, 12)).empty());
  EXPECT_TRUE(push(numbered(SDL_EVENT_JOYSTICK_AXIS_MOTION, id_, 4)).empty());
  EXPECT_TRUE(push(numbered(SDL_EVENT_JOYSTICK_HAT_MOTION, id_, 1)).empty());
}

TEST_F(VirtualDevices, ABatteryEventUpdatesAnEnteredSource) {
  const SourceEvent arrival = attach(gamepadDescription());
  ASSERT_NE(arrival.source, nullptr);
  // From here the source is reached by id, and eraseInputSource at the end takes it out again.
  enterInputSource(arrival.sourceId, arrival.source);
  struct Case {
    SDL_PowerState state;
    int percent;
    std::int32_t code;
    std::uint8_t charge;
  };
  // SDL gives -1 for an unknown percentage, which becomes charge 0; 140 is cut to 100; an unknown
  // power state still keeps its 20 percent.
  const Case cases[] = {{SDL_POWERSTATE_CHARGING, 55, kPowerCharging, 55},
                        {SDL_POWERSTATE_ON_BATTERY, -1, kPowerBatteryOnly, 0},
                        {SDL_POWERSTATE_CHARGED, 140, kPowerCharged, 100},
                        {SDL_POWERSTATE_UNKNOWN, 20, kPowerUnknown, 20}};
  for (const Case& c : cases) {
    SDL_Event battery = test::eventOfType(SDL_EVENT_JOYSTICK_BATTERY_UPDATED);
    battery.jbattery.which = id_;
    battery.jbattery.state = c.state;
    battery.jbattery.percent = c.percent;
    push(battery);
    InputSource* source = findInputSource(arrival.sourceId);
    ASSERT_NE(source, nullptr);
    // The lock ends with each round, so it is not held while the next push updates the source.
    std::lock_guard lock(source->mutex);
    EXPECT_EQ(source->powerState, c.code);
    EXPECT_EQ(source->charge, c.charge);
    // The power state does not affect this flag: it stays 1 even while running on battery.
    EXPECT_EQ(source->isWired, 1);
  }
  eraseInputSource(arrival.sourceId);
}

TEST(JoystickDescription, TypeCodesAndNamesOfNamelessDevices) {
  struct Case {
    SDL_JoystickType type;
    std::int32_t code;
    const char* nameless;
  };
  const Case cases[] = {
      {SDL_JOYSTICK_TYPE_GAMEPAD, 4, "Nameless Gamepad"},
      {SDL_JOYSTICK_TYPE_WHEEL, 12, "Nameless Wheel"},
      {SDL_JOYSTICK_TYPE_ARCADE_STICK, 6, "Nameless Arcade Stick"},
      {SDL_JOYSTICK_TYPE_FLIGHT_STICK, 9, "Nameless Flight Stick"},
      {SDL_JOYSTICK_TYPE_DANCE_PAD, 7, "Nameless Dance Pad"},
      {SDL_JOYSTICK_TYPE_GUITAR, 10, "Nameless Guitar"},
      {SDL_JOYSTICK_TYPE_DRUM_KIT, 8, "Nameless Drum Kit"},
      {SDL_JOYSTICK_TYPE_ARCADE_PAD, 5, "Nameless Arcade Pad"},
      {SDL_JOYSTICK_TYPE_THROTTLE, 11, "Nameless Throttle"},
      {SDL_JOYSTICK_TYPE_UNKNOWN, 13, "Nameless Joystick"},
  };
  // The codes are not SDL's own enum values. A null and an empty name both fall back to the type's
  // name, while a real name is returned whatever the type.
  for (const Case& c : cases) {
    EXPECT_EQ(joystickTypeCode(c.type), c.code) << c.nameless;
    EXPECT_EQ(joystickName(nullptr, c.type), c.nameless);
    EXPECT_EQ(joystickName("", c.type), c.nameless);
    EXPECT_EQ(joystickName("Named", c.type), "Named");
  }
}

}  // namespace
}  // namespace qh
