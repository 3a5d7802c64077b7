#pragma once

// Stop requests to a program that starts others and waits for them (the
// packer's run of a game): POSIX SIGINT and SIGTERM, the console's Ctrl+C,
// Ctrl+Break and close on Windows. Ctrl+C from a terminal or console
// reaches the started program as well; a request sent to this process alone
// (kill PID) must reach it too. While forwarding, a request does not end
// this process: the program it names is asked to end in order
// (askProgramToEnd), `onStop` runs, and this process ends by itself after
// the program's end. A Windows console's close is held off until then.

#include <cstdint>

namespace qh {

// `onStop(context)` (may be null) runs in the POSIX signal handler or on the
// console's thread: async-signal-safe work only (a FolderWatch::wake). Call
// again to name another program (0: none, between two).
void forwardStopRequests(std::uint64_t processId, void (*onStop)(void*), void* context);

// Whether a request came since forwarding began.
bool stopWasRequested();

// The system's part (posix/, windows/): puts the handler in place, once; the
// handler calls takeStopRequest, which is async-signal-safe.
void installStopRequestHandler();
void takeStopRequest();

}  // namespace qh
