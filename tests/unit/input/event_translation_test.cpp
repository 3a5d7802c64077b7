/*
 * Feeds hand-made SDL events through the translation layer and checks the input events that come
 * out: which input of which source changes, to what value and at what time. Pure mapping functions
 * for axes, hats and pointer places are tested directly with tables. The fixtures send single
 * events through translateOne, or a whole finger sequence through dispatchEvent followed by one
 * hand-over, and read the queue back. That queue and the source announcements are shared between
 * tests, so SetUp empties both first.
 */
#include "input/event_translation.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/device_sources.h"
#include "input/system_source.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

using test::eventOfType;
using test::translateOne;

// The part of an InputEvent most tests compare; source and time are left out and checked
// separately where they matter.
struct Value {
  std::int32_t input;
  double value;
};

// Keeps the order of the events, so comparing two results also checks the order in which changes
// were queued.
std::vector<Value> valuesOf(const std::vector<InputEvent>& events) {
  std::vector<Value> values;
  for (const InputEvent& e : events) values.push_back({e.inputIndex, e.value});
  return values;
}

// Values are compared exactly, so expected numbers must be computed to the same double; tests with
// rounding use EXPECT_NEAR instead.
bool operator==(const Value& a, const Value& b) { return a.input == b.input && a.value == b.value; }
// GoogleTest finds this by argument-dependent lookup and uses it to print readable pairs when a
// comparison fails.
void PrintTo(const Value& v, std::ostream* os) { *os << "{" << v.input << ", " << v.value << "}"; }

class Translation : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before SDL_InitSubSystem, since SDL chooses its video driver during that call.
    test::useDummyVideo();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
  }
  void SetUp() override {
    // Taking the events discards them: leftovers of an earlier test would otherwise be counted in
    // this one.
    test::takeInputEvents();
    test::takeSourceEvents();
  }
  test::FakeWindowView view;
};

TEST(AxisAndHatValues, FollowTheirTables) {
  // Negative values are divided by 32768 and positive ones by 32767, so both ends of the uneven
  // 16-bit range reach exactly -1 and 1.
  const std::pair<std::int16_t, double> axes[] = {
      {-32768, -1.0}, {-1, -1.0 / 32768}, {0, 0.0}, {1, 1.0 / 32767}, {32767, 1.0}};
  for (auto [raw, value] : axes) EXPECT_EQ(axisValue(raw), value) << raw;
  // Indexed by SDL's hat bits: up 1, right 2, down 4, left 8. Value 9 is left and up, hence {-1,
  // 1}. Combinations no real hat can point to, such as 5 (up and down) or 7, give the centre.
  const std::pair<double, double> hats[16] = {{0, 0},   {0, 1}, {1, 0},  {1, 1},  {0, -1}, {0, 0},
                                              {1, -1},  {0, 0}, {-1, 0}, {-1, 1}, {0, 0},  {0, 0},
                                              {-1, -1}, {0, 0}, {0, 0},  {0, 0}};
  for (int v = 0; v < 16; ++v)
    EXPECT_EQ(hatValues(static_cast<std::uint8_t>(v)), hats[v]) << "hat value " << v;
}

TEST(PointerMapping, MapsIntoTheGameAreaFromItsBottomRow) {
  // A 320 x 180 game letterboxed into a 1920 x 1200 window.
  const GameViewport letterbox{0, 60, 1920, 1080, 1.0 / 6, 1.0 / 6};
  const GameViewport pillarbox{111, 0, 1000, 563, 0.32, 0.32};
  struct Case {
    const char* name;
    GameViewport viewport;
    std::uint32_t height;
    double x, y;
    double gameX, gameY;
  };
  // Window y grows downwards and game y upwards, so gameY is (height - 1 - y - viewport offset) *
  // scale. For the top left that is (1200 - 1 - 60 - 60) / 6 = 1079 / 6. Points outside the game
  // area are not clamped and give values below 0 or past its far edge.
  const Case cases[] = {
      {"top left of the game area", letterbox, 1200, 0, 60, 0, 1079.0 / 6},
      {"bottom row of the game area", letterbox, 1200, 1919, 1139, 1919.0 / 6, 0},
      {"in the bottom bar", letterbox, 1200, 10, 1150, 10.0 / 6, -11.0 / 6},
      {"in the top bar", letterbox, 1200, 10, 0, 10.0 / 6, 1139.0 / 6},
      {"left of the game area", pillarbox, 563, 50, 0, -61 * 0.32, 562 * 0.32},
      {"a window of no height", letterbox, 0, 5, 5, 5.0 / 6, -66.0 / 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double x = pointerGameX(c.x, c.viewport);
    // With height 0 the sum is 0 - 1 - 5 - 60 = -66. It has to be done in signed or floating
    // arithmetic, as the unsigned height would wrap to a huge number.
    const double y = pointerGameY(c.y, c.height, c.viewport);
    EXPECT_DOUBLE_EQ(x, c.gameX);
    EXPECT_DOUBLE_EQ(y, c.gameY);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
  }
}

TEST_F(Translation, KeysQueueOnlyChangesOfKnownScancodes) {
  SDL_Event down = eventOfType(SDL_EVENT_KEY_DOWN, 111);
  down.key.scancode = SDL_SCANCODE_A;
  down.key.down = true;
  SDL_Event repeat = down;
  repeat.key.repeat = true;
  // A timestamp of its own, between press and release, so a repeat that slipped through could be
  // told apart.
  repeat.common.timestamp = 112;
  SDL_Event up = eventOfType(SDL_EVENT_KEY_UP, 113);
  up.key.scancode = SDL_SCANCODE_A;
  SDL_Event unknown = down;
  // A scancode inside SDL's range that has no keyboard input assigned; it is pressed like the A
  // key, so the scancode alone makes the difference.
  unknown.key.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_COUNT - 1);

  const auto pressed = translateOne(down, view);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].inputIndex, keyboardInputOf(SDL_SCANCODE_A));
  EXPECT_EQ(pressed[0].value, 1.0);
  EXPECT_EQ(pressed[0].time, 111u);
  EXPECT_TRUE(translateOne(repeat, view).empty());
  EXPECT_TRUE(translateOne(unknown, view).empty());
  const auto released = translateOne(up, view);
  ASSERT_EQ(released.size(), 1u);
  // A release has to name the source that was pressed, or the key would stay held there.
  EXPECT_EQ(released[0].sourceId, pressed[0].sourceId);
  EXPECT_EQ(released[0].value, 0.0);
  EXPECT_EQ(released[0].time, 113u);
}

TEST_F(Translation, MouseButtonsWheelAndMotion) {
  // Different scales for x and y, and offsets other than zero, so that swapped axes or a forgotten
  // offset change the result.
  view.gameViewport = {100, 50, 800, 400, 0.5, 0.25};
  view.recordHeight = 500;
  // Make the mouse's source first: it queues the pointer's place.
  SDL_Event motion = eventOfType(SDL_EVENT_MOUSE_MOTION);
  motion.motion.which = 7;
  motion.motion.x = 300;
  motion.motion.y = 100;
  motion.motion.xrel = 3;
  motion.motion.yrel = 4;
  const auto first = translateOne(motion, view);
  ASSERT_EQ(first.size(), 4u);  // initial "X" and "Y", then the motion's
  const std::int32_t mouse = first[0].sourceId;
  // Skips the two initial values. x is (300 - 100) * 0.5 = 100; y is (500 - 1 - 100 - 50) * 0.25 =
  // 87.25, with the window height taken from recordHeight.
  EXPECT_EQ(valuesOf({first.begin() + 2, first.end()}),
            (std::vector<Value>{{5, 100.0}, {6, (500 - 1 - 150) * 0.25}}));

  view.relative = true;
  // In relative mode the same event sets inputs 7 and 8 instead of the place in 5 and 6. The
  // movement is not scaled by the viewport, but y changes sign so that up is positive.
  EXPECT_EQ(valuesOf(translateOne(motion, view)), (std::vector<Value>{{7, 3.0}, {8, -4.0}}));
  view.relative = false;

  struct ButtonCase {
    Uint8 button;
    bool down;
    std::vector<Value> expected;
  };
  // SDL numbers buttons from 1 and the inputs start at 0, so button 5 is input 4. Buttons 0 and 6
  // lie outside the five inputs and queue nothing.
  const ButtonCase buttons[] = {
      {1, true, {{0, 1.0}}},  {2, true, {{1, 1.0}}}, {3, false, {{2, 0.0}}}, {4, true, {{3, 1.0}}},
      {5, false, {{4, 0.0}}}, {6, true, {}},         {0, true, {}},
  };
  for (const ButtonCase& c : buttons) {
    SDL_Event event = eventOfType(c.down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP);
    event.button.which = 7;
    event.button.button = c.button;
    event.button.down = c.down;
    EXPECT_EQ(valuesOf(translateOne(event, view)), c.expected) << int(c.button);
  }

  SDL_Event wheel = eventOfType(SDL_EVENT_MOUSE_WHEEL);
  wheel.wheel.which = 7;
  wheel.wheel.x = 1;
  wheel.wheel.y = -2;
  const auto plain = translateOne(wheel, view);
  // Unlike pointer motion, wheel y keeps its sign: SDL already counts scrolling away from the user
  // as positive.
  EXPECT_EQ(valuesOf(plain), (std::vector<Value>{{9, 1.0}, {10, -2.0}}));
  EXPECT_EQ(plain[0].sourceId, mouse);
  // SDL reports a flipped wheel with both axes reversed, so translation negates both to get the
  // same meaning as a normal wheel.
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  EXPECT_EQ(valuesOf(translateOne(wheel, view)), (std::vector<Value>{{9, -1.0}, {10, 2.0}}));
}

TEST_F(Translation, EventsThatAreNotInputQueueNothing) {
  std::vector<SDL_Event> events;
  SDL_Event touchMotion = eventOfType(SDL_EVENT_MOUSE_MOTION);
  // SDL can make mouse events out of touches and marks them with this id. Fingers have a source of
  // their own, so accepting these would count one touch twice.
  touchMotion.motion.which = SDL_TOUCH_MOUSEID;
  events.push_back(touchMotion);
  SDL_Event touchClick = eventOfType(SDL_EVENT_MOUSE_BUTTON_DOWN);
  touchClick.button.which = SDL_TOUCH_MOUSEID;
  touchClick.button.button = 1;
  events.push_back(touchClick);
  SDL_Event touchWheel = eventOfType(SDL_EVENT_MOUSE_WHEEL);
  touchWheel.wheel.which = SDL_TOUCH_MOUSEID;
  events.push_back(touchWheel);
  events.push_back(eventOfType(SDL_EVENT_TEXT_INPUT));
  events.push_back(eventOfType(SDL_EVENT_WINDOW_RESIZED));
  events.push_back(eventOfType(SDL_EVENT_WINDOW_FOCUS_GAINED));
  SDL_Event unknownStick = eventOfType(SDL_EVENT_JOYSTICK_AXIS_MOTION);
  // An id that no opened device has, as for an event that arrives for a device that is not known.
  unknownStick.jaxis.which = 9999;
  events.push_back(unknownStick);
  SDL_Event unknownPad = eventOfType(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
  unknownPad.gbutton.which = 9999;
  events.push_back(unknownPad);
  for (const SDL_Event& event : events) {
    EXPECT_TRUE(translateOne(event, view).empty()) << event.type;
    // An ignored event must not create a source as a side effect either, which the empty input
    // queue alone would not show.
    EXPECT_TRUE(test::takeSourceEvents().empty()) << event.type;
  }
}

// Finger sequences on a fresh touch device of a 1000 x 500 window.
struct Finger {
  SDL_EventType type;
  SDL_FingerID id;
  // SDL gives finger places as fractions of the window, so the defaults are its middle. Sequences
  // that only test presses can leave them out.
  float x = 0.5f;
  float y = 0.5f;
};

// On a touch source, inputs 0 to 5 follow the latest finger. Each finger slot then has six inputs
// from 6 + 6 * slot: pressed, x, y, x motion, y motion and pressure. Slot 0 thus begins at 6, slot
// 1 at 12 and slot 2 at 18.
class Touch : public Translation {
 protected:
  // Dispatches the whole sequence before one hand-over, so the result holds the changes of all
  // fingers in order. Fingers stay down between calls as long as the device is the same.
  std::vector<InputEvent> run(const std::vector<Finger>& fingers) {
    for (const Finger& f : fingers) {
      SDL_Event event = eventOfType(f.type, 500);
      event.tfinger.touchID = touchId_;
      event.tfinger.fingerID = f.id;
      event.tfinger.x = f.x;
      event.tfinger.y = f.y;
      event.tfinger.pressure = 0.75f;
      dispatchEvent(event, view);
    }
    handOverInputEvents();
    return test::takeInputEvents();
  }
  // Picks out one input's history; several entries mean it changed more than once within the
  // sequence.
  std::vector<Value> inputsAt(const std::vector<InputEvent>& events, std::int32_t input) {
    std::vector<Value> values;
    for (const InputEvent& e : events)
      if (e.inputIndex == input) values.push_back({e.inputIndex, e.value});
    return values;
  }
  // Every sequence starts on a device no earlier test touched.
  void newDevice() { touchId_ = ++lastTouchId_; }

  SDL_TouchID touchId_ = 0;
  // Static, because each test gets a new fixture object while the sources made for earlier touch
  // ids may still exist.
  static inline SDL_TouchID lastTouchId_ = 1000;
};

TEST_F(Touch, FingerSequences) {
  constexpr auto down = SDL_EVENT_FINGER_DOWN;
  constexpr auto up = SDL_EVENT_FINGER_UP;
  constexpr auto cancel = SDL_EVENT_FINGER_CANCELED;
  constexpr auto motion = SDL_EVENT_FINGER_MOTION;

  {
    SCOPED_TRACE("two fingers take slots 0 and 1; Latest Press goes 0 then 1");
    newDevice();
    const auto events = run({{down, 11, 0.25f, 0.5f}, {down, 12, 0.75f, 0.5f}});
    EXPECT_EQ(inputsAt(events, 6), (std::vector<Value>{{6, 1.0}}));
    EXPECT_EQ(inputsAt(events, 12), (std::vector<Value>{{12, 1.0}}));
    // The second press first releases the Latest input and then presses it again, so a game sees a
    // new press although a finger was already down.
    EXPECT_EQ(inputsAt(events, 0), (std::vector<Value>{{0, 1.0}, {0, 0.0}, {0, 1.0}}));
    EXPECT_EQ(inputsAt(events, 7), (std::vector<Value>{{7, 250.0}}));
    EXPECT_EQ(inputsAt(events, 13), (std::vector<Value>{{13, 750.0}}));
    EXPECT_EQ(inputsAt(events, 1), (std::vector<Value>{{1, 250.0}, {1, 750.0}}));
    ASSERT_EQ(inputsAt(events, 8).size(), 1u);
    // 0.5 of the 500 high window is y 250, turned to count from the bottom row: 500 - 1 - 250 =
    // 249.
    EXPECT_NEAR(inputsAt(events, 8)[0].value, 500 - 1 - 250, 1e-3);
    EXPECT_EQ(inputsAt(events, 11), (std::vector<Value>{{11, 0.75}}));
  }
  {
    SCOPED_TRACE("the eleventh finger drives only the Latest inputs");
    newDevice();
    std::vector<Finger> ten;
    // Fingers 1 to 10 fill all ten slots, so the next one has none to take.
    for (SDL_FingerID f = 1; f <= 10; ++f) ten.push_back({down, f});
    run(ten);
    const auto events = run({{down, 11, 0.1f, 0.2f}});
    // Slot inputs start at 6, so an index at or above that would mean the extra finger had written
    // into another finger's slot.
    for (const InputEvent& e : events) EXPECT_LT(e.inputIndex, 6) << e.inputIndex;
    EXPECT_EQ(inputsAt(events, 0), (std::vector<Value>{{0, 0.0}, {0, 1.0}}));
    EXPECT_EQ(inputsAt(events, 1), (std::vector<Value>{{1, 100.0}}));
  }
  {
    SCOPED_TRACE("lifting the latest finger hands Latest to the largest id, without an edge");
    newDevice();
    run({{down, 1}, {down, 5}, {down, 3}});
    const auto lifted = run({{up, 3}});
    // Finger 3 came third and has slot 2, whose pressed input is 18. This is the complete list of
    // changes: input 0 stays pressed and the Latest place does not jump.
    EXPECT_EQ(valuesOf(lifted), (std::vector<Value>{{18, 0.0}}));
    // Of the remaining fingers 1 and 5, the larger id now drives Latest. Its motion shows in both
    // its own slot 1 and input 1, while the motion of finger 1 below leaves input 1 alone.
    const auto moved = run({{motion, 5, 0.9f, 0.5f}});
    EXPECT_EQ(inputsAt(moved, 13), (std::vector<Value>{{13, 900.0}}));
    EXPECT_EQ(inputsAt(moved, 1), (std::vector<Value>{{1, 900.0}}));
    EXPECT_TRUE(inputsAt(run({{motion, 1, 0.2f, 0.5f}}), 1).empty());
  }
  {
    SCOPED_TRACE("up and cancel of an unknown finger change nothing");
    newDevice();
    EXPECT_TRUE(run({{up, 77}, {cancel, 78}, {up, 77}}).empty());
    // The count of fingers down did not wrap: one finger gives one press.
    EXPECT_EQ(inputsAt(run({{down, 79}}), 0), (std::vector<Value>{{0, 1.0}}));
    EXPECT_EQ(inputsAt(run({{up, 79}}), 0), (std::vector<Value>{{0, 0.0}}));
    EXPECT_EQ(inputsAt(run({{down, 80}}), 0), (std::vector<Value>{{0, 1.0}}));
  }
  {
    SCOPED_TRACE("cancelling a held finger is lifting it");
    newDevice();
    const auto lifted = run({{down, 1}, {down, 2}, {up, 2}, {up, 1}, {down, 3}});
    // The first sequence ends with finger 3 still down, so the second needs a device with all its
    // slots free to be comparable.
    newDevice();
    const auto cancelled = run({{down, 1}, {down, 2}, {cancel, 2}, {cancel, 1}, {down, 3}});
    EXPECT_EQ(valuesOf(cancelled), valuesOf(lifted));
    // Finger 3 gets slot 0 again after finger 1 gave it up, which gives press, release, press on
    // input 6.
    EXPECT_EQ(inputsAt(cancelled, 6), (std::vector<Value>{{6, 1.0}, {6, 0.0}, {6, 1.0}}));
  }
}

TEST_F(Touch, PositionsAndMotionUseTheViewport) {
  view.gameViewport = {0, 60, 1920, 1080, 1.0 / 6, 1.0 / 6};
  view.windowWidth = 1920;
  view.windowHeight = 1200;
  view.recordHeight = 1200;
  newDevice();
  SDL_Event event = eventOfType(SDL_EVENT_FINGER_DOWN, 42);
  event.tfinger.touchID = touchId_;
  event.tfinger.fingerID = 1;
  event.tfinger.x = 0.1f;
  event.tfinger.y = 0.5f;
  event.tfinger.dx = 0.01f;
  event.tfinger.dy = 0.02f;
  event.tfinger.pressure = 0.5f;
  const auto events = translateOne(event, view);
  // The six inputs of slot 0 in order. x is 0.1 * 1920 / 6, and y is (1200 - 1 - 600 - 60) / 6,
  // the last 60 being the viewport's offset. Motion is scaled to the window and the game too, but
  // takes no offset, and y motion is negated: -0.02 * 1200 / 6.
  const double expected[6] = {1.0, 192.0 / 6, (1199 - 660.0) / 6, 19.2 / 6, -24.0 / 6, 0.5};
  for (int i = 0; i < 6; ++i) {
    const auto at = inputsAt(events, 6 + i);
    ASSERT_EQ(at.size(), 1u) << i;
    // The fractions are floats, so 0.1f * 1920 is only close to 192 and an exact comparison would
    // fail.
    EXPECT_NEAR(at[0].value, expected[i], 1e-4) << "input " << 6 + i;
  }
  for (const InputEvent& e : events) EXPECT_EQ(e.time, 42u);
}

TEST_F(Translation, QuitAndThemeSetSystemInputs) {
  createSystemSource();
  handOverInputEvents();
  const auto created = test::takeInputEvents();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].sourceId, systemSourceId());
  EXPECT_EQ(created[0].inputIndex, 1);
  EXPECT_EQ(created[0].time, 0u);
  // Asks SDL rather than assuming a theme, as the result depends on the machine and the video
  // driver.
  const double dark = SDL_GetSystemTheme() == SDL_SYSTEM_THEME_DARK ? 1.0 : 0.0;
  EXPECT_EQ(created[0].value, dark);

  // The theme is queued again on each change event, even though its value is the same here.
  EXPECT_EQ(valuesOf(translateOne(eventOfType(SDL_EVENT_SYSTEM_THEME_CHANGED), view)),
            (std::vector<Value>{{1, dark}}));
  const auto quit = translateOne(eventOfType(SDL_EVENT_QUIT, 777), view);
  // Press and release come from one event and share its time, so quitting is a pulse and input 0
  // does not stay held.
  EXPECT_EQ(valuesOf(quit), (std::vector<Value>{{0, 1.0}, {0, 0.0}}));
  for (const InputEvent& e : quit) {
    EXPECT_EQ(e.sourceId, systemSourceId());
    EXPECT_EQ(e.time, 777u);
  }
}

}  // namespace
}  // namespace qh
