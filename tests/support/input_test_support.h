#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "input/binding_updates.h"
#include "input/event_translation.h"
#include "input/input_lua.h"
#include "input/input_model.h"
#include "input/input_sources.h"
#include "input/input_step.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_environment.h"

namespace qh::test {

// A window side with chosen values, for translation without a window.
struct FakeWindowView final : WindowView {
  bool relative = false;
  std::uint32_t recordHeight = 500;  // the window record's pixel height
  int windowWidth = 1000;            // the window's size in pixels
  int windowHeight = 500;
  GameViewport gameViewport;

  bool relativeMouseMode() const override { return relative; }
  std::uint32_t pixelHeight() const override { return recordHeight; }
  void sizeInPixels(int& width, int& h) const override {
    width = windowWidth;
    h = windowHeight;
  }
  const GameViewport& viewport() const override { return gameViewport; }
};

// SDL video without a display: no window can be made, boxes fail at once.
inline void useDummyVideo() {
  unsetEnvironmentVariable("DISPLAY");
  setEnvironmentVariable("SDL_VIDEODRIVER", "dummy");
}

// A source's input names by index.
inline std::vector<std::string> inputNames(const InputSource& source) {
  std::vector<std::string> names(source.inputValues.size());
  for (const auto& [name, index] : source.inputIndices)
    names[static_cast<std::size_t>(index)] = name;
  return names;
}

// Takes what the game thread would find in its input queue.
inline std::vector<InputEvent> takeInputEvents() {
  std::lock_guard lock(inputEventMutex());
  return std::exchange(inputEvents(), {});
}

inline std::vector<SourceEvent> takeSourceEvents() {
  std::lock_guard lock(sourceEventMutex());
  return std::exchange(sourceEvents(), {});
}

// Enters announced sources into the table and frees removed ones, as the
// game thread's frame input pass does.
inline void takeInAnnouncedSources() {
  for (const SourceEvent& event : takeSourceEvents()) {
    if (event.source)
      enterInputSource(event.sourceId, event.source);
    else
      eraseInputSource(event.sourceId);
  }
}

// One pump pass over one event, without waiting for it.
inline std::vector<InputEvent> translateOne(const SDL_Event& event, const WindowView& view) {
  dispatchEvent(event, view);
  handOverInputEvents();
  return takeInputEvents();
}

// Passes over everything SDL has queued.
inline std::vector<InputEvent> translateQueued(const WindowView& view) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    dispatchEvent(event, view);
    handOverInputEvents();
  }
  return takeInputEvents();
}

inline SDL_Event eventOfType(SDL_EventType type, Uint64 timestamp = 1000) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.common.timestamp = timestamp;
  return event;
}

// Ports, players, bindings and sources for driving the input step without
// devices: sources made as the pump makes them, events queued as it hands
// them over, the step run with chosen frames and times.
class InputModelTest : public testing::Test {
 protected:
  void SetUp() override { clearAll(); }
  void TearDown() override { clearAll(); }

  static void clearAll() {
    resetInputModel();
    destroyInputSources();
    takeInputEvents();
  }

  // A source with `count` inputs named "0", "1", ..., taken into the table.
  static std::int32_t addSource(int count, std::int32_t type = kGamepadSourceType) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(std::to_string(i));
    InputSourceInfo info;
    info.name = "Test source";
    info.type = type;
    const std::int32_t id = createInputSource(info, names, {}, 0);
    takeInAnnouncedSources();
    return id;
  }

  static void bind(std::int32_t source, std::uint32_t input, std::vector<DigitalBinding> digital,
                   std::vector<AnalogBinding> analog = {}) {
    InputBindingUpdate update;
    update.inputIndex = input;
    update.digital = std::move(digital);
    update.analog = std::move(analog);
    queueBindingUpdate(source, {update});
  }

  static void push(std::int32_t source, std::int32_t input, double value, std::uint64_t time) {
    std::lock_guard lock(inputEventMutex());
    inputEvents().push_back({source, input, value, time});
  }

  static DigitalBinding digitalTo(std::uint16_t port) {
    DigitalBinding binding;
    binding.port = port;
    return binding;
  }
  static AnalogBinding analogTo(std::uint16_t port) {
    AnalogBinding binding;
    binding.port = port;
    return binding;
  }

  // "held pressed released" as digits, e.g. "1 1 0".
  static std::string flags(std::uint8_t player, std::uint16_t port) {
    const DigitalPortState* state = digitalPortOf(player, port);
    if (!state) return "none";
    return std::to_string(state->held) + " " + std::to_string(state->pressed) + " " +
           std::to_string(state->released);
  }
};

// The same with the engine's Lua state and the input globals registered;
// steps run the real input step between calls.
class InputScriptTest : public InputModelTest {
 protected:
  void SetUp() override {
    InputModelTest::SetUp();
    forgetLogRepeats();
    script = std::make_unique<ScriptState>();
    L = script->L;
    registerInputApi(L);
  }
  void TearDown() override {
    script.reset();
    InputModelTest::TearDown();
  }

  std::string run(std::string_view code) { return evaluate(L, code); }
  // One input step at the next frame (from 300, past the start-up hold).
  void step() {
    runInputStep(frame, frame * 1000 + 999);
    ++frame;
  }
  std::uint64_t now() const { return frame * 1000; }

  std::unique_ptr<ScriptState> script;
  lua_State* L = nullptr;
  std::uint64_t frame = 300;
};

}  // namespace qh::test
