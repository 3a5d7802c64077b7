#pragma once

// A part of a test that runs in a process of its own, so that the test can
// kill it at a chosen moment or let it end itself: the test executable
// started again, which runs only a child action registered by name (below)
// with the given arguments and ends with the number it returns. Its standard
// output and error come back to the test through a pipe (with "\n" line ends
// on Windows too). The same on every system (no fork on Windows).
//
//   QH_TEST_CHILD_ACTION(saveForever) { ...; return 0; }   // at namespace scope
//   test::TestChild child("saveForever", {folder.string()});
//   child.waitForOutput("ready\n");
//   child.kill();
//   EXPECT_TRUE(child.wait().killed);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qh::test {

using ChildAction = int (*)(const std::vector<std::string>& arguments);

// Registers `action` under `name` at static initialisation.
struct ChildActionRegistration {
  ChildActionRegistration(const char* name, ChildAction action);
};

#define QH_TEST_CHILD_ACTION(name)                                                             \
  int name##ChildAction(const std::vector<std::string>& arguments);                            \
  const ::qh::test::ChildActionRegistration name##ChildRegistration(#name, name##ChildAction); \
  int name##ChildAction([[maybe_unused]] const std::vector<std::string>& arguments)

// Called by the test main before anything else: in a child started by
// TestChild, runs its action and gives the exit status; otherwise nothing.
std::optional<int> runRequestedChildAction(int argc, char** argv);

// Ends this process at once, as a kill from outside does: no destructor, no
// flush (SIGKILL; TerminateProcess on Windows).
[[noreturn]] void killThisProcess();

class TestChild {
 public:
  TestChild(const std::string& action, const std::vector<std::string>& arguments);
  // A child still running is killed.
  ~TestChild();
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  bool started() const { return started_; }
  // Reads the child's output until it holds `text` (true), or the child's
  // output ends or `limit` passes (false).
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Kills the child at once.
  void kill();

  struct End {
    bool killed = false;  // ended by a kill (its own or the test's)
    int exitCode = -1;    // the status it exited with, when not killed
  };
  // Waits for the child's end, reading the rest of its output.
  End wait();
  // Everything read from the child so far.
  const std::string& output() const { return output_; }

 private:
  // Reads what is there, waiting at most `limit`; false at the output's end.
  bool readSome(std::chrono::milliseconds limit);

  bool started_ = false;
  bool ended_ = false;
  bool outputEnded_ = false;
  bool carriage_ = false;  // a "\r" last read from a Windows child, not yet passed on
  End end_;
  std::string output_;
  // The system's process and pipe.
  std::intptr_t process_ = -1;
  std::intptr_t pipe_ = -1;
};

}  // namespace qh::test
