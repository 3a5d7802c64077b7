#pragma once

#include <ostream>

namespace qh {

// At the program's start, before anything is written: standard output made
// ready for the player or author. Windows: a program of the GUI subsystem
// started with its output piped or redirected writes there; one started
// from a console (which gives such a program no output) attaches to that
// console and writes into it; a console shows UTF-8 (its code page is set
// so until the program ends, then the console's own again), and the
// console's own colours are read for endConsoleColour. POSIX: nothing.
void prepareConsoleOutput();

// Whether standard output is a terminal (POSIX) or a console (Windows),
// where text colours show.
bool standardOutputIsConsole();

// The colour of what is written to `out` (standard output) from now on:
// severity 1 bright magenta, 2 bright yellow, 3 bright red. POSIX writes an
// ANSI escape into `out`; Windows flushes `out` and sets the console's text
// attribute (foreground 0x0D, 0x0E, 0x0C over the console's own
// background), a call whose failure (no console) is ignored.
void beginConsoleColour(std::ostream& out, int severity);

// Plain text again (POSIX: the reset escape; Windows: the console's own
// attribute, as it was at the start).
void endConsoleColour(std::ostream& out);

}  // namespace qh
