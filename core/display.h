#pragma once

#include "core/window.h"

namespace qh {

// Main thread, at start-up: the video and gamepad subsystems, the window (the
// current window record), the request event type and the pixel-size filter.
// Returns whether the display may go on.
bool bringUpDisplay(WindowSettings& settings);

// Main thread, at shutdown, after the renderer: frees the requests still
// queued, destroys the window and its record, and quits the subsystems.
void shutDownDisplay();

}  // namespace qh
