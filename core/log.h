#pragma once

#include <functional>
#include <string_view>

namespace qh {

// Leveled message to standard output. A message whose first line holds no ':'
// is prefixed with the level name and ": "; a text repeated in the current or
// previous drawn frame is replaced once by a notice and then dropped.
void logMessage(const char* levelName, std::string_view message, int severity);
void logWarning(std::string_view message);
void logError(std::string_view message);
inline void logNote(std::string_view message) { logMessage("NOTE", message, 1); }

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
