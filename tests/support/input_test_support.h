#pragma once

#include <SDL3/SDL.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_requests.h"
#include "core/event_pump.h"
#include "input/event_translation.h"
#include "input/input_sources.h"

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
  unsetenv("DISPLAY");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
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

}  // namespace qh::test
