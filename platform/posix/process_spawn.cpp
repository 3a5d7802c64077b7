/*
 * Starts programs with posix_spawn, reaps them with waitpid and holds program files open by
 * descriptor. In StartedProgram, `waited_` ties the calls together: start clears it once a child
 * exists, and waitForEnd sets it again, so one object runs one program at a time. HeldProgram
 * gives a name that leads to the held file, for use as the program to start.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qh {

bool StartedProgram::start(const ProgramRun& run) {
  if (!waited_ || run.arguments.empty()) return false;
  // Everything the child needs is made before the spawn: it only executes.
  std::vector<char*> argv;
  for (const std::string& argument : run.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  // The pointers refer to strings in `run`, which outlives the spawn; the null ends the list.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ready = true;
  // Output is opened before it is duplicated, so both streams share one file position and do not
  // overwrite each other.
  if (!run.outputFile.empty())
    ready = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
  pid_t child = -1;
  // posix_spawn only reads the arguments.
  const bool spawned =
      ready &&
      (run.searchPath
           ? posix_spawnp(&child, run.program.c_str(), &actions, nullptr, argv.data(), environ)
           : posix_spawn(&child, run.program.c_str(), &actions, nullptr, argv.data(), environ)) ==
          0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return false;
  id_ = static_cast<std::uint64_t>(child);
  waited_ = false;
  return true;
}

ProgramEnd StartedProgram::waitForEnd() {
  ProgramEnd end;
  if (waited_) return end;
  // Set before waiting: once reaped, the id may belong to another process, so a second call
  // returns the default end instead.
  waited_ = true;
  int status = 0;
  pid_t waited;
  do waited = waitpid(static_cast<pid_t>(id_), &status, 0);
  while (waited == -1 && errno == EINTR);
  if (waited != static_cast<pid_t>(id_)) return end;
  if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
    end.exited = true;
  } else if (WIFSIGNALED(status)) {
    // SIGTERM, 15, gives 143, with `exited` left false.
    end.code = 128 + WTERMSIG(status);
  }
  return end;
}

void askProgramToEnd(std::uint64_t processId) {
  // Zero means no program; kill would send to this whole process group.
  if (processId > 0) kill(static_cast<pid_t>(processId), SIGTERM);
}

bool HeldProgram::hold(const std::string& path) {
  release();
  path_ = path;
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_PATH | O_CLOEXEC);
  file_ = fd;
  // Descriptor 7 gives "/proc/self/fd/7".
  startName_ = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : path;
  return fd >= 0;
}

std::string HeldProgram::startName() const { return startName_; }

void HeldProgram::release() {
  if (file_ != kNoFileHandle) ::close(static_cast<int>(file_));
  file_ = kNoFileHandle;
  path_.clear();
  startName_.clear();
}

std::uint64_t currentProcessId() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace qh
