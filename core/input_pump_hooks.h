#pragma once

// The seam through which the event pump feeds the input layer: input fills
// it at start-up; until then a pump pass has no input to translate.

#include <cstdint>

union SDL_Event;

namespace qh {

class WindowView;

struct InputPumpHooks {
  // Refreshes the system's power data when due (event time in ns).
  void (*pollPower)(std::uint64_t eventTime) = nullptr;
  // Turns one SDL event into the pass's input.
  void (*translate)(const SDL_Event& event, const WindowView& view) = nullptr;
  // Hands the pass's input to the game thread.
  void (*handOver)() = nullptr;
};

void setInputPumpHooks(const InputPumpHooks& hooks);

// Each calls its hook, or does nothing while none is set. Main thread.
void pollInputPower(std::uint64_t eventTime);
void translatePumpedEvent(const SDL_Event& event, const WindowView& view);
void handOverPumpedInput();

}  // namespace qh
