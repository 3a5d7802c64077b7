/*
 * Runs a program as a child with stdout and stderr merged into one pipe, and reads that pipe until
 * it ends or a deadline passes. A marker text in the output can trigger a callback, a tighter
 * deadline and a signal, in that order. The child is reaped after the reading, and its status
 * becomes the exit code.
 */
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/test_support.h"

namespace qh::test {

std::uint64_t currentProcessId() { return static_cast<std::uint64_t>(getpid()); }

std::filesystem::path currentExecutablePath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // A group of its own, so that a time-out also ends what it forked (a
    // message box's child, say).
    setpgid(0, 0);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Blocked and ignored signals survive execv, so both are reset here for the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGINT, SIGTERM, SIGABRT}) signal(number, SIG_DFL);
    for (const auto& [name, value] : options.environment) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Set by parent and child alike, so the group exists whichever of them runs first.
  setpgid(pid, pid);
  // While the parent held a write end, read would never report the end of the output.
  close(pipeFds[1]);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + options.timeout;
  bool limited = options.timeout.count() > 0;
  // An empty marker counts as already seen: no callback, no signal.
  bool signalled = options.signalAfter.empty();
  std::optional<Clock::time_point> markedAt;
  char buffer[4096];
  for (;;) {
    int waitMs = -1;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        kill(-pid, SIGKILL);
        result.timedOut = true;
        break;
      }
      waitMs = static_cast<int>(left.count());
    }
    pollfd readable{pipeFds[0], POLLIN, 0};
    // A time-out goes back to the deadline check above, which ends the run.
    if (poll(&readable, 1, waitMs) == 0) continue;
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (options.whenOutput) options.whenOutput(result.output);
    // Searches all output so far, so a marker split across two reads is still found.
    if (!signalled && result.output.find(options.signalAfter) != std::string::npos) {
      signalled = true;
      markedAt = Clock::now();
      if (options.whenMarked) options.whenMarked();
      result.whenMarkedTook = Clock::now() - *markedAt;
      if (options.timeoutAfterMark.count() > 0) {
        const auto markLimit = Clock::now() + options.timeoutAfterMark;
        // The mark can only bring the deadline forward: with 10 s allowed, a mark handled at 4 s
        // and 2 s after it, the end moves to 6 s.
        deadline = limited ? std::min(deadline, markLimit) : markLimit;
        limited = true;
      }
      kill(pid, options.signal);
    }
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (markedAt) result.endedAfterMark = Clock::now() - *markedAt;
  if (WIFSIGNALED(status)) result.endSignal = WTERMSIG(status);
  // Death by signal n gives 128 + n, so SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace qh::test
