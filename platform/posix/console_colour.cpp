/*
 * Colours text with escapes written into the stream itself, so they stay in order with the text.
 */
#include "platform/console_colour.h"

#include <unistd.h>

namespace qh {
namespace {

// Bright magenta, yellow and red for severities 1..3.
constexpr const char* kSeverityColours[3] = {"\x1b[95m", "\x1b[93m", "\x1b[91m"};
constexpr const char* kResetColour = "\x1b[0m";

}  // namespace

void prepareConsoleOutput() {}

bool standardOutputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

void beginConsoleColour(std::ostream& out, int severity) {
  // Severity 3 takes index 2; one outside 1..3 takes index 0 instead of reading past the table.
  out << kSeverityColours[severity >= 1 && severity <= 3 ? severity - 1 : 0];
}

void endConsoleColour(std::ostream& out) { out << kResetColour; }

}  // namespace qh
