#pragma once

#include <cstdint>

namespace qh {

// The "System" source: "Exit", "DarkTheme" and "Pinch".
inline constexpr std::int32_t kSystemExitInput = 0;
inline constexpr std::int32_t kSystemDarkThemeInput = 1;
inline constexpr std::int32_t kSystemPinchInput = 2;

// Main thread, after the game thread has started: makes the source with the
// system's power data and queues its "DarkTheme" at time 0.
void createSystemSource();
std::int32_t systemSourceId();

// The window was asked to close: "Exit" goes to 1.0 and back to 0.0.
void queueSystemExit(std::uint64_t time);
// "DarkTheme" as the system says now.
void queueSystemTheme(std::uint64_t time);

// Before each event is handled: refreshes the System source's power data
// once a minute of event time, the first time at 60 s.
void pollSystemPower(std::uint64_t eventTime);

}  // namespace qh
