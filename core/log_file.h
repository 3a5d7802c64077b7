#pragma once

// A copy of everything the engine writes to standard output, kept in a
// file of the game's user folder ("log.txt"), where a player finds it for a
// bug report also when no console showed the log (a Windows game started
// from Explorer).

#include <string>

namespace qh {

// Main thread, at the start, before the first line: from now on what goes
// to std::cout is kept too (in memory, the first 1 MiB, until a file is
// named).
void beginLogCopy();

// Main thread: the copy goes into `path` (emptied first) from now on, with
// what was kept so far. A file that cannot be written is left out quietly:
// the log itself goes on.
void writeLogCopyTo(const std::string& path);

}  // namespace qh
