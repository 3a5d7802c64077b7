#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qh::test {

// Redirects std::cout into a string while alive.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text() const;
  // Returns what was written since the last call.
  std::string take();

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_ = nullptr;
};

// A fresh folder under the build tree, removed when it goes out of scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitCode = -1;      // the exit status, or 128 + the ending signal
  int endSignal = 0;      // the signal that ended the process, 0 when it exited
  bool timedOut = false;  // killed at the time limit
  std::string output;     // standard output and standard error, interleaved ("\n" line ends)
  // With `signalAfter` seen: how long `whenMarked` ran, and the time from
  // the mark (just before `whenMarked`) until the process had ended.
  std::chrono::steady_clock::duration whenMarkedTook{};
  std::optional<std::chrono::steady_clock::duration> endedAfterMark;
};

// Runs a program with arguments in `workingDir`, capturing its output.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir = {});

struct ProcessOptions {
  std::filesystem::path workingDir;
  // Variables set in the child's environment; a missing value unsets one.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Killed with SIGKILL past this (the result says timedOut).
  std::chrono::milliseconds timeout{60000};
  // Once the output holds `signalAfter`, `whenMarked` runs (while the
  // program goes on) and then `signal` is sent once. Windows has no signals:
  // there the program's windows are closed instead (WM_CLOSE to each of its
  // top-level windows), as a player closes them.
  std::string signalAfter;
  std::function<void()> whenMarked;
  int signal = 2;  // SIGINT
  // Killed past this from the moment `whenMarked` ran (0: `timeout` only).
  std::chrono::milliseconds timeoutAfterMark{0};
  // Called with the whole output so far each time more of it has arrived,
  // on the thread that reads it (not while `whenMarked` runs): for a test
  // that times the program's lines. It must return quickly.
  std::function<void(const std::string& output)> whenOutput;
};

// The same with options; the child starts with default signal handling and
// no core dumps. On Windows the program and what it starts run in a job
// object that a time-out ends whole; a program that ends through abort()
// exits with 3 there, and endSignal stays 0.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// This process's number and its executable's path, from the system.
std::uint64_t currentProcessId();
std::filesystem::path currentExecutablePath();

// Runs a shell command on the shared test display, again (up to 5 runs,
// 100 ms apart) while it fails: tools that walk every window on the display
// (xwd, xdotool search) end with BadWindow when another test's window closes
// under the walk. True once a run succeeds.
bool runDisplayCommand(const std::string& command);

}  // namespace qh::test
