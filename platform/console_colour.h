#pragma once

#include <ostream>

namespace qh {

// Whether standard output is a terminal (POSIX) or a console (Windows),
// where text colours show.
bool standardOutputIsConsole();

// The colour of what is written to `out` (standard output) from now on:
// severity 1 bright magenta, 2 bright yellow, 3 bright red. POSIX writes an
// ANSI escape into `out`; Windows flushes `out` and sets the console's text
// attribute (0x0D, 0x0E, 0x0C), a call whose failure (no console) is ignored.
void beginConsoleColour(std::ostream& out, int severity);

// Plain text again (the attribute 7 on Windows).
void endConsoleColour(std::ostream& out);

}  // namespace qh
