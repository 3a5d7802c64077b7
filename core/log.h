#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qh {

// Leveled message to standard output. A message whose first line holds no ':'
// is prefixed with the level name and ": "; a text repeated in the current or
// previous drawn frame is replaced once by a notice and then dropped.
// A message logged while a script runs on this thread names the script's
// place (see setLogPlaceSource) after the level name: "WARNING: [main]:12:
// invalid". The same text from two places is two messages.
void logMessage(const char* levelName, std::string_view message, int severity);
// The same with the place given ("[main]:12"), or none when it is empty; the
// place source is not asked.
void logPlacedMessage(const char* levelName, std::string_view place, std::string_view message,
                      int severity);
void logWarning(std::string_view message);
void logError(std::string_view message);
inline void logNote(std::string_view message) { logMessage("NOTE", message, 1); }

// Writes the place of the script running on the calling thread ("[main]:12")
// into `out` and returns its length, or returns 0 when no script runs there.
// Called by logMessage before it takes the log's lock, from any thread.
using LogPlaceSource = std::size_t (*)(char* out, std::size_t capacity);
// Installed by the scripting layer; null (the default) gives no places.
void setLogPlaceSource(LogPlaceSource source);

// Unleveled output: no prefix, colour or repeat counting.
void printLine(std::string_view message);
// Writes exactly the first 32 bytes of `text`.
void printBannerLine(std::string_view text);

// Draw hook: ages the repeat maps by one drawn frame.
void rotateLogRepeats();

// Runs `work` while no message is being written, so that another thread can
// swap or read the buffer behind std::cout (tests capture the output so).
void withLogOutputHeld(const std::function<void()>& work);

// Colours show only when standard output is a terminal or console
// (platform/console_colour.h: ANSI escapes, or the Windows console's text
// attribute). Tests that capture the output switch them off.
void setLogColours(bool enabled);

}  // namespace qh
