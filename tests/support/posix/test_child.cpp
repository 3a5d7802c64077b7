/*
 * Starts this same executable again as a child told which action to perform, and collects its
 * merged output through a pipe. The pipe is read only while waitForOutput or wait runs, both
 * through readSome. wait drains it to the end before reaping, so a child with much to print cannot
 * stay blocked on a full pipe.
 */
#include "tests/support/test_child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/test_support.h"

namespace qh::test {

void killThisProcess() {
  raise(SIGKILL);
  _exit(137);
}

TestChild::TestChild(const std::string& action, const std::vector<std::string>& arguments) {
  const std::string executable = currentExecutablePath().string();
  std::vector<std::string> words = {executable, "--qh-test-child", action};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of words, which must not change before execv.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  process_ = pid;
  pipe_ = fds[0];
  started_ = true;
}

TestChild::~TestChild() {
  if (started_ && !ended_) {
    kill();
    wait();
  }
  if (pipe_ >= 0) close(static_cast<int>(pipe_));
}

bool TestChild::readSome(std::chrono::milliseconds limit) {
  if (outputEnded_) return false;
  pollfd readable{static_cast<int>(pipe_), POLLIN, 0};
  // True here means that output may still come, not that some arrived; a limit of -1 waits without
  // end.
  if (poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t count = read(static_cast<int>(pipe_), buffer, sizeof buffer);
  if (count <= 0) {
    outputEnded_ = true;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

bool TestChild::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

void TestChild::kill() {
  // Once reaped, the process number may belong to another process, hence the check of ended_.
  if (started_ && !ended_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

TestChild::End TestChild::wait() {
  // A child can be reaped only once, so later calls return the stored end.
  if (!started_ || ended_) return end_;
  while (readSome(std::chrono::milliseconds(-1))) {
  }
  int status = 0;
  waitpid(static_cast<pid_t>(process_), &status, 0);
  ended_ = true;
  end_.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  end_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end_;
}

}  // namespace qh::test
