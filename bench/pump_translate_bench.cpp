// Translation speed of the pump: a prepared mix of keys, mouse motion, wheel
// and a virtual gamepad's axis and button events through the one-event
// dispatch, handing over every 64 events. Dummy video driver, one core.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/event_pump.h"
#include "input/device_sources.h"
#include "input/event_translation.h"
#include "input/input_sources.h"

namespace {

// Measures how fast prepared SDL events become input events, with a fixed 1280x720 window view
// standing in for the real window. A virtual gamepad is attached and the pending SDL events are
// dispatched first, so that the pad is open before its events are timed. The loop then dispatches
// 64 prepared events, hands them over and empties the queue under its mutex, as a consumer would.
class BenchWindowView final : public qh::WindowView {
 public:
  bool relativeMouseMode() const override { return false; }
  std::uint32_t pixelHeight() const override { return 720; }
  void sizeInPixels(int& width, int& height) const override {
    width = 1280;
    height = 720;
  }
  const qh::GameViewport& viewport() const override { return viewport_; }

 private:
  qh::GameViewport viewport_{0, 0, 1280, 720, 0.25, 0.25};
};

// The kinds repeat every six events. As 256 is 42 * 6 + 4, the mix holds 86 key events, 43
// motions, 43 wheel turns, 42 axis and 42 button events.
std::vector<SDL_Event> preparedMix(SDL_JoystickID pad) {
  std::vector<SDL_Event> events;
  for (int i = 0; i < 256; ++i) {
    SDL_Event event;
    SDL_zero(event);
    event.common.timestamp = 1000 + static_cast<Uint64>(i);
    switch (i % 6) {
      case 0:
      case 1:
        event.type = i % 2 ? SDL_EVENT_KEY_UP : SDL_EVENT_KEY_DOWN;
        event.key.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i % 26);
        event.key.down = i % 2 == 0;
        break;
      case 2:
        event.type = SDL_EVENT_MOUSE_MOTION;
        event.motion.x = static_cast<float>(i);
        event.motion.y = static_cast<float>(i / 2);
        break;
      case 3:
        event.type = SDL_EVENT_MOUSE_WHEEL;
        event.wheel.y = 1;
        break;
      case 4:
        event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
        event.gaxis.which = pad;
        event.gaxis.axis = static_cast<Uint8>(i % 6);
        // The largest i that gets here is 250, so the value peaks at 25000 and fits the signed
        // 16-bit range.
        event.gaxis.value = static_cast<Sint16>(i * 100);
        break;
      default:
        event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        event.gbutton.which = pad;
        event.gbutton.button = static_cast<Uint8>(i % 26);
        event.gbutton.down = true;
        break;
    }
    events.push_back(event);
  }
  return events;
}

void PumpTranslate(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    state.SkipWithError("no SDL");
    return;
  }
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 26;
  const SDL_JoystickID pad = SDL_AttachVirtualJoystick(&desc);
  BenchWindowView view;
  SDL_Event event;
  while (SDL_PollEvent(&event)) qh::dispatchEvent(event, view);  // opens the pad
  // Built before the loop so that only dispatching is timed, and after attaching the pad, whose id
  // the gamepad events carry.
  const std::vector<SDL_Event> events = preparedMix(pad);
  std::size_t next = 0;
  std::vector<qh::InputEvent> taken;
  taken.reserve(4096);
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      qh::dispatchEvent(events[next], view);
      // Carries on where the last batch ended: with 256 events, four iterations of 64 go through
      // the whole mix.
      next = (next + 1) % events.size();
    }
    qh::handOverInputEvents();
    // What the game thread would do with the queue.
    std::lock_guard lock(qh::inputEventMutex());
    // The swap leaves the queue with the vector emptied last time, so two buffers alternate and
    // keep their capacity instead of being allocated for each batch.
    taken.swap(qh::inputEvents());
    taken.clear();
  }
  state.SetItemsProcessed(state.iterations() * 64);
  // The input devices are closed while the virtual pad is still attached.
  qh::closeInputDevices();
  SDL_DetachVirtualJoystick(pad);
}
BENCHMARK(PumpTranslate);

}  // namespace
