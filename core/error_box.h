#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Main thread only: a modal error box, parented to the window when one
// exists; returns when the player closed it. A line longer than 512 bytes
// shows cut, ending in "[...]", a text longer than 60 lines ends in a line
// "[...]", and one longer than 6 KiB is cut there with "[...]"; a byte that
// is no part of a UTF-8 character, and a zero, shows as U+FFFD. When it
// cannot be shown (no display), or shows the text so changed, the title and
// message are logged whole as an ERROR.
void showErrorBox(const std::string& message, const std::string& title);
// The same box without the fallback: false when it could not be shown.
bool presentErrorBox(const std::string& message, const std::string& title);

// A title or message as a box shows it (cut as above).
std::string errorBoxText(std::string_view text);

// Any thread: asks for a box that the main thread shows later. A second
// request before it was shown replaces the first.
void requestErrorBox(std::string_view message, std::string_view title);

// Main thread: shows the requested box, if any; returns whether one was due.
bool showPendingErrorBox();

// Main thread, at start-up: boxes are shown by a fresh run of `executable`
// (the engine's own: platform/executable_path.h, runningExecutableFile),
// held here from now on (platform/process_spawn.h) and started and waited
// for, so that the program held is the one that starts. On X11 SDL shows a
// box from a fork of the calling process, and a fork of this one, with
// loader, audio and driver threads about, may inherit a lock one of them
// held at that instant and stall on it; the fresh program inherits no lock.
// "" (the default): SDL is called here, for programs of one thread.
void setErrorBoxHelper(const std::string& executable);

// The helper's side: whether the program was started to show a box (its
// arguments in UTF-8, platform/program_arguments.h), and the box itself
// (exit code 0 once shown and closed, 1 when it could not be).
bool isErrorBoxHelperCall(const std::vector<std::string>& arguments);
int runErrorBoxHelper(const std::vector<std::string>& arguments);

}  // namespace qh
