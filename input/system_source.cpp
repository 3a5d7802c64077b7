/*
 * Presents the system itself as an input source, so that closing the window and theme changes
 * reach scripts as ordinary input events. createSystemSource must come first, as the other
 * functions use the id it stores.
 */
#include "input/system_source.h"

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "input/device_sources.h"
#include "input/input_sources.h"

namespace qh {
namespace {

constexpr std::uint64_t kPowerPollInterval = 60'000'000'000;

// Main thread only.
std::int32_t systemSource = -1;
std::uint64_t nextPowerCheck = kPowerPollInterval;

SourcePowerInfo systemPower() {
  // SDL also reports -1 when the charge is unknown.
  int percent = -1;
  const SDL_PowerState state = SDL_GetPowerInfo(nullptr, &percent);
  SourcePowerInfo power;
  power.powerState = powerStateCode(state);
  power.isWired = 1;
  power.charge = chargeFromPercent(percent);
  return power;
}

double darkTheme() { return SDL_GetSystemTheme() == SDL_SYSTEM_THEME_DARK ? 1.0 : 0.0; }

}  // namespace

void createSystemSource() {
  InputSourceInfo info;
  info.name = "System";
  info.idTag = "System";
  info.type = kSystemSourceType;
  systemSource = createInputSource(info, {"Exit", "DarkTheme", "Pinch"}, systemPower(), 0);
  queueInputEvent({systemSource, kSystemDarkThemeInput, darkTheme(), 0});
}

std::int32_t systemSourceId() { return systemSource; }

void queueSystemExit(std::uint64_t time) {
  // Both events carry the same time, so the press must be queued before the release.
  queueInputEvent({systemSource, kSystemExitInput, 1.0, time});
  queueInputEvent({systemSource, kSystemExitInput, 0.0, time});
}

void queueSystemTheme(std::uint64_t time) {
  queueInputEvent({systemSource, kSystemDarkThemeInput, darkTheme(), time});
}

void pollSystemPower(std::uint64_t eventTime) {
  if (eventTime < nextPowerCheck) return;
  // Counted from the event that triggered the check: one at 61 s puts the next check at 121 s.
  nextPowerCheck = eventTime + kPowerPollInterval;
  setSourcePowerInfo(systemSource, systemPower());
}

}  // namespace qh
