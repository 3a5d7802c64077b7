#pragma once

#include <string>
#include <string_view>

namespace qh {

// Main thread only: a modal error box, parented to the window when one
// exists; returns when the player closed it. When it cannot be shown (no
// display) the title and message are logged as an ERROR instead.
void showErrorBox(const std::string& message, const std::string& title);
// The same box without the fallback: false when it could not be shown.
bool presentErrorBox(const std::string& message, const std::string& title);

// Any thread: asks for a box that the main thread shows later. A second
// request before it was shown replaces the first.
void requestErrorBox(std::string_view message, std::string_view title);

// Main thread: shows the requested box, if any; returns whether one was due.
bool showPendingErrorBox();

// Main thread: `gate` runs before every box is shown (nullptr: none). On X11
// a box forks the process, and the child must not inherit an allocator lock
// that another thread held at that instant: the gate lets start-up work on
// other threads finish first.
void setErrorBoxGate(void (*gate)());

}  // namespace qh
