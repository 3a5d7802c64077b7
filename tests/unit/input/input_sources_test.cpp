/*
 * Checks how sources are made, announced, stored and freed, without a script. Creating a source
 * queues an event that carries a raw record. A test either drains that queue and owns the record,
 * or has it taken into the source table, where it can be found by id until it is erased. Power
 * updates go through the table, so they miss a source that is still queued. Because ids, device
 * lists and the table outlive a single test, several checks count from what is already there.
 */
#include "input/input_sources.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "input/device_sources.h"
#include "input/system_source.h"
#include "tests/support/input_test_support.h"

namespace qh {
namespace {

// Takes the one announced record for the id (the test owns it then).
std::unique_ptr<InputSource> announced(std::int32_t id) {
  std::unique_ptr<InputSource> record;
  for (const SourceEvent& event : test::takeSourceEvents()) {
    // Draining the queue takes the records of all sources, so those of other ids must be freed
    // here. Deleting the null record of a removal event does nothing.
    if (event.sourceId == id && event.source)
      record.reset(event.source);
    else
      delete event.source;
  }
  return record;
}

class Sources : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::useDummyVideo();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
  }
  void SetUp() override {
    // Both queues outlive a test. Emptying them first lets each test count exactly the events it
    // causes.
    test::takeSourceEvents();
    test::takeInputEvents();
  }
  test::FakeWindowView view;
};

TEST_F(Sources, KeyboardsAreNamedTaggedAndShareOneLayout) {
  const std::int32_t first = findOrAddKeyboardSource(31, 5);
  const std::int32_t second = findOrAddKeyboardSource(32, 6);
  // A known device returns its existing source and announces nothing, which is why only two events
  // are expected below.
  EXPECT_EQ(findOrAddKeyboardSource(31, 7), first);
  EXPECT_GT(second, first);  // ids only grow
  const auto events = test::takeSourceEvents();
  ASSERT_EQ(events.size(), 2u);
  // The events carry raw pointers, so the test takes ownership before any check can leave the
  // function.
  std::unique_ptr<InputSource> a(events[0].source), b(events[1].source);
  EXPECT_EQ(events[0].time, 5u);
  EXPECT_EQ(a->name, "Keyboard");
  EXPECT_EQ(b->name, "Keyboard2");
  EXPECT_EQ(a->idTag, "Keyboard31");
  EXPECT_EQ(b->idTag, "Keyboard32");
  EXPECT_EQ(a->type, kKeyboardSourceType);
  EXPECT_EQ(a->isWired, 1);
  const auto names = test::inputNames(*a);
  ASSERT_EQ(names.size(), 246u);
  EXPECT_EQ(names, test::inputNames(*b));
  EXPECT_EQ(names[0], "A");
  EXPECT_EQ(names[114], "Menu 2");
  EXPECT_EQ(names[151], "Return 2");
  // Input numbers are not scancodes. The distance is 4 at scancode 118 and 7 at 158, because some
  // codes in between have no input, so callers have to go through keyboardInputOf.
  EXPECT_EQ(keyboardInputOf(static_cast<SDL_Scancode>(118)), 114);
  EXPECT_EQ(keyboardInputOf(static_cast<SDL_Scancode>(158)), 151);
  EXPECT_EQ(names[97], "Application");      // the dummy driver keeps SDL's own name
  EXPECT_EQ(a->inputIndices.size(), 246u);  // every name distinct
  EXPECT_EQ(a->inputPlayers.size(), 246u);
}

TEST_F(Sources, AMouseHasElevenInputsAndQueuesItsPointer) {
  const std::int32_t id = findOrAddMouseSource(41, 9, view);
  // The pointer position waits in a separate place until this call moves it to the queue that the
  // test drains.
  handOverInputEvents();
  const auto events = test::takeInputEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].inputIndex, 5);
  EXPECT_EQ(events[1].inputIndex, 6);
  // Y is counted from the bottom edge: for row 0 of 500 the value is 500 - 1 - 0 = 499.
  EXPECT_EQ(events[1].value, 499.0);  // pointer at the top left of a 500-pixel window
  EXPECT_EQ(events[0].time, 9u);
  const auto record = announced(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Mouse");
  EXPECT_EQ(record->idTag, "Mouse41");
  EXPECT_EQ(
      test::inputNames(*record),
      (std::vector<std::string>{"Left Click", "Middle Click", "Right Click", "Extra 1", "Extra 2",
                                "X", "Y", "X Motion", "Y Motion", "Wheel X", "Wheel Y"}));
}

TEST_F(Sources, TouchDevicesHaveSixtySixInputs) {
  // Touch devices added earlier in the process stay known, so the expected names are numbered from
  // this count. With none known the names are "Touch" and "Touch2".
  const std::size_t known = touchDevices().size();
  const std::int32_t first = findOrAddTouchDevice(501, 3).sourceId;
  const std::int32_t second = findOrAddTouchDevice(502, 3).sourceId;
  EXPECT_EQ(findOrAddTouchDevice(501, 4).sourceId, first);
  auto events = test::takeSourceEvents();
  ASSERT_EQ(events.size(), 2u);
  std::unique_ptr<InputSource> a(events[0].source), b(events[1].source);
  EXPECT_EQ(events[1].sourceId, second);
  const auto nameAt = [](std::size_t n) {
    return n == 0 ? std::string("Touch") : "Touch" + std::to_string(n + 1);
  };
  EXPECT_EQ(a->name, nameAt(known));
  EXPECT_EQ(b->name, nameAt(known + 1));
  EXPECT_EQ(a->idTag, "Touch501");
  EXPECT_EQ(a->type, kTouchSourceType);
  const auto names = test::inputNames(*a);
  // Six "Latest" inputs are followed by six for each of ten fingers, 6 + 60 = 66. Input k of
  // finger n is at 6 * n + k, so the X of finger 2, with k = 1, is at 13.
  ASSERT_EQ(names.size(), 66u);
  EXPECT_EQ(names[0], "Latest Press");
  EXPECT_EQ(names[5], "Latest Pressure");
  EXPECT_EQ(names[6], "Finger 1 Press");
  EXPECT_EQ(names[13], "Finger 2 X");
  EXPECT_EQ(names[65], "Finger 10 Pressure");
}

TEST_F(Sources, PowerReachesOnlySourcesInTheTable) {
  const std::int32_t id =
      createInputSource({"Pad", "tag", 4}, {"a", "b"}, {kPowerCharging, 0, 40}, 1);
  struct Case {
    SourcePowerInfo given;
    std::int32_t state;
    std::uint8_t wired, charge;
  };
  setSourcePowerInfo(id, {kPowerCharged, 1, 90});  // not entered yet: lost
  test::takeInAnnouncedSources();
  // The table's own record is kept by pointer, so the loop below sees each update without another
  // lookup.
  InputSource* source = findInputSource(id);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->powerState, kPowerCharging);
  EXPECT_EQ(source->charge, 40);
  // Charges end up within 0 to 100 by two routes: a stored 250 is cut to 100, and
  // chargeFromPercent turns -1 into 0 and 300 into 100.
  const Case cases[] = {{{kPowerCharged, 1, 90}, kPowerCharged, 1, 90},
                        {{kPowerBatteryOnly, 0, 250}, kPowerBatteryOnly, 0, 100},
                        {{kPowerUnknown, 1, chargeFromPercent(-1)}, kPowerUnknown, 1, 0},
                        {{kPowerPlugOnly, 1, chargeFromPercent(300)}, kPowerPlugOnly, 1, 100}};
  for (const Case& c : cases) {
    setSourcePowerInfo(id, c.given);
    EXPECT_EQ(source->powerState, c.state);
    EXPECT_EQ(source->isWired, c.wired);
    EXPECT_EQ(source->charge, c.charge);
  }
  setSourcePowerInfo(id + 1000, {kPowerCharged, 1, 1});  // unknown: ignored
  // The list ends with this id, so the update for the unknown id did not create an entry.
  EXPECT_EQ(listSourceIds().back(), id);
  eraseInputSource(id);
  EXPECT_EQ(findInputSource(id), nullptr);
}

TEST_F(Sources, PowerStateCodes) {
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_ON_BATTERY), 1);
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_NO_BATTERY), 0);
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_CHARGING), 2);
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_CHARGED), 3);
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_UNKNOWN), 4);
  // A failed query and an unknown state share one code, so callers cannot tell them apart.
  EXPECT_EQ(powerStateCode(SDL_POWERSTATE_ERROR), 4);
}

// Left for destroyInputSources: records in the table and still queued. The
// sanitizer build reports them if they are not freed at exit.
TEST_F(Sources, RecordsLeftAtExitAreFreed) {
  // Announcements still waiting are entered first, which leaves the queue with only what this test
  // adds.
  test::takeInAnnouncedSources();
  const std::int32_t entered = createInputSource({"In table"}, {"x"}, {}, 1);
  test::takeInAnnouncedSources();
  createInputSource({"Still queued"}, {"x"}, {}, 2);
  ASSERT_NE(findInputSource(entered), nullptr);
  // The call must free records in both places: one source is in the table and the other is still
  // in the queue.
  destroyInputSources();
  EXPECT_EQ(findInputSource(entered), nullptr);
  EXPECT_TRUE(test::takeSourceEvents().empty());
  // Sources can be created again after the destruction. One is left in the table and one in the
  // queue, so both kinds are present when the process exits.
  createInputSource({"Freed at exit"}, {"x"}, {}, 3);
  test::takeInAnnouncedSources();
  createInputSource({"Freed at exit too"}, {"x"}, {}, 4);
}

// The main thread refreshes power while the game thread enters and frees
// sources.
TEST(SourceTable, PowerUpdatesAndTableChangesDoNotOverlap) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(createInputSource({"s"}, {"x"}, {}, 0));
  std::vector<InputSource*> records;
  // Taking the events by hand keeps these records out of the table until the thread enters them.
  for (const SourceEvent& event : test::takeSourceEvents()) records.push_back(event.source);
  std::atomic<bool> done{false};
  std::thread gameThread([&] {
    for (int round = 0; round < 2000; ++round) {
      for (std::size_t i = 0; i < ids.size(); ++i) enterInputSource(ids[i], records[i]);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        eraseInputSource(ids[i]);
        // Erasing frees the entered record, so the old pointer must not be entered again.
        records[i] = new InputSource;  // the next round's record
      }
    }
    // The last round made records that were never entered, so they still belong to this thread.
    for (InputSource* record : records) delete record;
    done = true;
  });
  std::uint8_t charge = 0;
  // Updates run for as long as the other thread works, whether an id is in the table at that
  // moment or not. The 8-bit charge simply wraps.
  while (!done)
    for (std::int32_t id : ids) setSourcePowerInfo(id, {kPowerCharging, 1, ++charge});
  gameThread.join();
}

}  // namespace
}  // namespace qh
