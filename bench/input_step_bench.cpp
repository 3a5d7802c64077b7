// The input step at 10,000 events a frame (keys, relative mouse motion and
// gamepad axes and buttons over 4 players and 40 bindings), without and with
// a Lua transform on two ports, and the repeat scan alone over 16 players of
// 500 ports. Reports heap allocations per step after warm-up.
#include <benchmark/benchmark.h>
#include <lauxlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "input/binding_updates.h"
#include "input/input_model.h"
#include "input/input_records.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "input/input_transforms_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace qh;

// Fills the input model's global state with sources, ports and bindings, then times input steps
// over it. buildWorld makes one frame's events, stepFrame replays them with their times moved to
// the current frame, and runSteps warms up and measures. The model and the source table are shared
// by all the benchmarks, so each one resets both before it declares ports and makes sources.
// makeSource enters the pending source events itself, under their mutex, because buildWorld looks
// up the new pads straight afterwards and no step has run by then.
std::int32_t makeSource(int inputs, std::int32_t type) {
  std::vector<std::string> names;
  for (int i = 0; i < inputs; ++i) names.push_back(std::to_string(i));
  InputSourceInfo info;
  info.type = type;
  const std::int32_t id = createInputSource(info, names, {}, 0);
  std::lock_guard lock(sourceEventMutex());
  for (const SourceEvent& event : sourceEvents()) enterInputSource(event.sourceId, event.source);
  sourceEvents().clear();
  return id;
}

// frameEvents keeps times relative to the start of a frame. frame is the number of the next step
// and only goes up, which keeps the absolute times rising from step to step.
struct Fixture {
  std::int32_t keyboard, mouse, pads[2];
  std::vector<InputEvent> frameEvents;
  std::uint64_t frame = 300;
};

// 8 digital and 4 analog ports; 4 players: the keyboard and mouse for
// players 0 and 1, one pad each for players 2 and 3; 40 bindings in all.
Fixture buildWorld() {
  resetInputModel();
  destroyInputSources();
  declareInputPorts({"Up", "Down", "Left", "Right", "Jump", "Fire", "Run", "Menu"},
                    {"MoveX", "MoveY", "LookX", "LookY"});
  resizePlayerTable(4);
  Fixture f;
  f.keyboard = makeSource(64, kKeyboardSourceType);
  f.mouse = makeSource(11, kMouseSourceType);
  f.pads[0] = makeSource(32, kGamepadSourceType);
  f.pads[1] = makeSource(32, kGamepadSourceType);
  // 32 is the input count both pads were made with, so the index stays in range. Players count
  // from 0: 3 is the last of the four.
  for (int i = 0; i < 32; ++i) {
    findInputSource(f.pads[0])->inputPlayers[static_cast<std::size_t>(i)] = 2;
    findInputSource(f.pads[1])->inputPlayers[static_cast<std::size_t>(i)] = 3;
  }
  auto digital = [](std::uint32_t input, std::uint16_t port) {
    InputBindingUpdate u;
    u.inputIndex = input;
    DigitalBinding b;
    b.port = port;
    u.digital.push_back(b);
    return u;
  };
  // Mouse motion of -3 to 3 scaled by 0.001 gives at most 0.003, far less than the 0.1 deadzone of
  // the pad axes, so relative bindings go without one.
  auto analog = [](std::uint32_t input, std::uint16_t port, bool relative) {
    InputBindingUpdate u;
    u.inputIndex = input;
    AnalogBinding b;
    b.port = port;
    b.isRelative = relative;
    b.scale = relative ? 0.001 : 1;
    b.deadzone = relative ? 0 : 0.1;
    u.analog.push_back(b);
    return u;
  };
  std::vector<InputBindingUpdate> keys;
  // Two keys share each port: keys 0 and 8 both drive port 0, "Up".
  for (std::uint32_t i = 0; i < 16; ++i)
    keys.push_back(digital(i, static_cast<std::uint16_t>(i % 8)));
  queueBindingUpdate(f.keyboard, keys);                                                  // 16
  // Port numbers count separately for digital and analog: 5 is "Fire", while 2 and 3 are "LookX"
  // and "LookY".
  queueBindingUpdate(f.mouse, {digital(0, 5), analog(7, 2, true), analog(8, 3, true)});  // 3
  for (std::int32_t pad : f.pads) {
    std::vector<InputBindingUpdate> padBindings;
    for (std::uint32_t i = 0; i < 8; ++i)
      padBindings.push_back(digital(i, static_cast<std::uint16_t>(i)));
    for (std::uint32_t a = 0; a < 2; ++a)
      padBindings.push_back(analog(26 + a, static_cast<std::uint16_t>(a), false));
    // A second binding for "Run" on the same pad, as input 6 already drives port 6 in the loop
    // above.
    padBindings.push_back(digital(28, 6));
    queueBindingUpdate(pad, padBindings);  // 11 each
  }
  // Each of the five cases gets 2,000 events, and the input numbers are ones bound above, so no
  // event is dropped for want of a binding.
  for (int i = 0; i < 10'000; ++i) {
    InputEvent e{};
    switch (i % 5) {
      case 0: e = {f.keyboard, i % 16, static_cast<double>((i / 5) % 2), 0}; break;
      case 1: e = {f.mouse, 7 + i % 2, static_cast<double>(i % 7) - 3, 0}; break;
      // Here i is 2, 7, 12 and so on, so the values run from -0.98 to 0.97 and fall on both sides
      // of the deadzone.
      case 2: e = {f.pads[0], 26 + i % 2, (i % 200) / 100.0 - 1, 0}; break;
      case 3: e = {f.pads[1], i % 8, static_cast<double>((i / 5) % 2), 0}; break;
      default: e = {f.pads[1], 26, (i % 100) / 100.0, 0}; break;
    }
    // The last event gets 9999 / 4 = 2499, well inside the 10,000 time units of a frame.
    e.time = static_cast<std::uint64_t>(i / 4);  // batches of 4 equal times
    f.frameEvents.push_back(e);
  }
  return f;
}

// Events are copied before their time is shifted, so the fixture's list can be replayed. At frame
// 300 the base is 3,000,000: the events end at 3,002,499 and the step runs up to 3,009,999, just
// short of the next frame's base, so a step takes in its own frame's events and none of a later
// one. The lock covers the pushes alone and is released before the step runs.
void stepFrame(Fixture& f) {
  {
    std::lock_guard lock(inputEventMutex());
    std::uint64_t base = f.frame * 10'000;
    for (InputEvent e : f.frameEvents) {
      e.time += base;
      inputEvents().push_back(e);
    }
  }
  runInputStep(f.frame, f.frame * 10'000 + 9'999);
  ++f.frame;
}

// The measured time and allocations include copying the events into the queue, since stepFrame
// does both. The warm-up steps keep one-time growth and the first handling of the queued bindings
// out of the figures.
void runSteps(benchmark::State& state, Fixture& f) {
  for (int i = 0; i < 5; ++i) stepFrame(f);  // warm-up
  long allocations = 0;
  for (auto _ : state) {
    const long before = qh::test::heapAllocations.load();
    stepFrame(f);
    allocations += qh::test::heapAllocations.load() - before;
  }
  state.counters["allocations/step"] = benchmark::Counter(static_cast<double>(allocations) /
                                                          static_cast<double>(state.iterations()));
}

void BM_TenThousandEvents(benchmark::State& state) {
  Fixture f = buildWorld();
  runSteps(state, f);
}
BENCHMARK(BM_TenThousandEvents)->Unit(benchmark::kMillisecond);

void BM_TenThousandEventsWithTransform(benchmark::State& state) {
  Fixture f = buildWorld();
  // Made after buildWorld, which resets the model and declares the two ports named in the script.
  // The state has to stay open until the last step, as the steps call the Lua function it holds.
  lua_State* L = createLuaState();
  lua_register(L, "setInputTransform", luaSetInputTransform);
  const char* code = "setInputTransform('Jump', 'MoveX', function(j, x) return j, x * 0.5 end)";
  runChunk(L, code, std::strlen(code), "bench", 0, 0);
  runSteps(state, f);
  closeLuaState();
}
BENCHMARK(BM_TenThousandEventsWithTransform)->Unit(benchmark::kMillisecond);

void BM_RepeatScan(benchmark::State& state) {
  resetInputModel();
  destroyInputSources();
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("P" + std::to_string(i));
  declareInputPorts(names, {});
  resizePlayerTable(16);
  const std::int32_t keyboard = makeSource(16, kKeyboardSourceType);
  std::vector<InputBindingUpdate> keys;
  for (std::uint32_t i = 0; i < 16; ++i) {
    InputBindingUpdate u;
    u.inputIndex = i;
    DigitalBinding b;
    // Spreads the 16 keys over the port range: the last one gets 15 * 31 = 465, still below 500.
    b.port = static_cast<std::uint16_t>(i * 31);
    b.repeatFrame = 7;
    u.digital.push_back(b);
    keys.push_back(u);
  }
  queueBindingUpdate(keyboard, keys);
  Fixture f{};
  f.frame = 300;
  for (std::int32_t i = 0; i < 16; ++i) f.frameEvents.push_back({keyboard, i, 1.0, 0});
  stepFrame(f);  // every key held: a repeat every 7 frames
  // With no release sent, the keys stay held, and the steps from here on have no events to handle,
  // only repeats.
  f.frameEvents.clear();
  for (int i = 0; i < 5; ++i) stepFrame(f);
  long allocations = 0;
  for (auto _ : state) {
    const long before = qh::test::heapAllocations.load();
    // stepFrame would only add an empty push loop. The first timed step is frame 306 at 3,060,000,
    // one unit after the end of the last warm-up step, so time still moves forward.
    runInputStep(f.frame, f.frame * 10'000);
    ++f.frame;
    allocations += qh::test::heapAllocations.load() - before;
  }
  state.counters["allocations/step"] = benchmark::Counter(static_cast<double>(allocations) /
                                                          static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RepeatScan)->Unit(benchmark::kMicrosecond);

}  // namespace
