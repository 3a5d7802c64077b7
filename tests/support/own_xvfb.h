#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qh::test {

// An X server of the caller's own, which it can take away; "" display when
// it could not start.
class OwnXvfb {
 public:
  OwnXvfb() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // Xvfb writes its display number once it accepts clients.
    char digits[16] = {};
    std::size_t got = 0;
    while (got + 1 < sizeof digits) {
      const ssize_t n = read(ready[0], digits + got, 1);
      if (n <= 0 || digits[got] == '\n') break;
      got += static_cast<std::size_t>(n);
    }
    close(ready[0]);
    if (got > 0) display_ = ":" + std::string(digits, got);
  }
  ~OwnXvfb() { end(); }
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;
  const std::string& display() const { return display_; }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qh::test
