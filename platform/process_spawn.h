#pragma once

// Other programs, started and waited for. Nothing of the calling process
// (its threads, its locks, its open files) passes to the new one: it is a
// fresh program, given only its arguments, this process's environment and,
// unless told otherwise, its standard streams.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace qh {

struct ProgramRun {
  // The file to start: a path, or with `searchPath` a name looked up in PATH.
  std::string program;
  bool searchPath = false;
  // The program's arguments, its own name (argv[0]) first. Windows joins
  // them into one command line quoted as its C runtimes split it again.
  std::vector<std::string> arguments;
  // Not empty: standard output and standard error both go to this file,
  // created or emptied.
  std::string outputFile;
};

// Starts the program and waits for its end: its exit code, or -1 when it
// could not be started or did not exit by itself (a signal ended it).
int runProgram(const ProgramRun& run);

// How a started program ended: its exit code when it exited by itself;
// otherwise 128 + the signal that ended it (POSIX, as shells report it) or
// the exception's status (Windows, 0xC0000005 and the like).
struct ProgramEnd {
  int code = -1;
  bool exited = false;
};

// A program running beside this one, waited for when its end matters.
class StartedProgram {
 public:
  StartedProgram() = default;
  // Waits for the program's end if it was started and not waited for.
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // False when it could not be started.
  bool start(const ProgramRun& run);
  // Blocks until the program has ended; once only.
  ProgramEnd waitForEnd();
  // The system's number for the running program (0 before start).
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_ = 0;
  std::uintptr_t handle_ = 0;  // Windows: the process handle
  bool waited_ = true;
};

// Asks the program numbered `processId` to end in order, as its player
// would, and returns at once: POSIX sends SIGTERM (the engine's stop
// signal); Windows posts WM_CLOSE to its top-level windows, as a click on
// their close button does, once it has one (a console's control events
// reach only programs on this process's console, and all of them). Any
// thread, also a POSIX signal handler.
void askProgramToEnd(std::uint64_t processId);

// A program file held from now on, so that the program started later from
// `startName` is the one held: POSIX keeps the file open (O_PATH) and
// starts it through /proc/self/fd, even after its path was moved or
// replaced; Windows keeps it open without sharing write access, so it
// cannot be changed while held, but may be renamed aside (an updater does
// so with the running executable): it is then started under its new name.
class HeldProgram {
 public:
  HeldProgram() = default;
  ~HeldProgram() { release(); }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // Holds `path` (releasing what was held); false when it cannot be opened,
  // and then `startName` is `path` itself.
  bool hold(const std::string& path);
  void release();
  const std::string& path() const { return path_; }
  // What to give ProgramRun::program.
  std::string startName() const;

 private:
  FileHandle file_ = kNoFileHandle;
  std::string path_;
  std::string startName_;
};

// This process's id, for names that other processes must not share.
std::uint64_t currentProcessId();

}  // namespace qh
