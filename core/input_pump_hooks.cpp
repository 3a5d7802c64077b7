/*
 * Forwards the event pump's calls through a stored copy of the hook table. Each pointer is tested
 * on its own, so a partly filled table works.
 */
#include "core/input_pump_hooks.h"

namespace qh {
namespace {

InputPumpHooks inputHooks;  // set at start-up, before the pump runs

}  // namespace

void setInputPumpHooks(const InputPumpHooks& hooks) { inputHooks = hooks; }

void pollInputPower(std::uint64_t eventTime) {
  if (inputHooks.pollPower) inputHooks.pollPower(eventTime);
}

void translatePumpedEvent(const SDL_Event& event, const WindowView& view) {
  if (inputHooks.translate) inputHooks.translate(event, view);
}

void handOverPumpedInput() {
  if (inputHooks.handOver) inputHooks.handOver();
}

}  // namespace qh
