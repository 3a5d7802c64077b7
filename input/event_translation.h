#pragma once

#include <cstdint>
#include <utility>

#include "core/engine_requests.h"
#include "core/window_view.h"

union SDL_Event;

namespace qh {

// Turns one SDL event into sources and InputEvents of the current pump pass.
// Events that are not input are ignored.
void translateInputEvent(const SDL_Event& event, const WindowView& view);

// A window position in game coordinates: x from the game area's left edge,
// y up from its bottom row, both in game pixels. Computed in doubles, so a
// pointer outside the game area gives plain negative or large values.
double pointerGameX(double x, const GameViewport& viewport);
double pointerGameY(double y, std::uint32_t pixelHeight, const GameViewport& viewport);

// Queues a mouse's "X" and "Y" for a window position.
void queuePointerPosition(std::int32_t sourceId, float x, float y, std::uint64_t time,
                          const WindowView& view);

// A stick's raw value as -1..1.
double axisValue(std::int16_t raw);
// A hat position as its x and y inputs.
std::pair<double, double> hatValues(std::uint8_t hat);

}  // namespace qh
