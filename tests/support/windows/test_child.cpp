/*
 * Starts the running test executable again as a child process, gathers its standard output and
 * error through one anonymous pipe, and reports how it ended. The constructor sets up the pipe and
 * process; waitForOutput and wait both take output in through readSome, which adds to output_. The
 * destructor kills and waits for a child that has not been waited for, then closes both handles.
 */
#include "tests/support/test_child.h"

#include <windows.h>

#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/windows/command_line.h"

namespace qh::test {
namespace {

// The exit status a kill leaves, as 128 + SIGKILL does on Linux.
constexpr UINT kKilledStatus = 137;

HANDLE handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

void killThisProcess() {
  // Ends the process at once, without running exit handlers or DLL detach code, as a real kill
  // would.
  TerminateProcess(GetCurrentProcess(), kKilledStatus);
  ExitProcess(kKilledStatus);
}

TestChild::TestChild(const std::string& action, const std::vector<std::string>& arguments) {
  const std::wstring executable = currentExecutablePath().wstring();
  std::wstring commandLine;
  appendArgument(commandLine, executable);
  appendArgument(commandLine, L"--qh-test-child");
  appendArgument(commandLine, wideText(action));
  for (const auto& argument : arguments) appendArgument(commandLine, wideText(argument));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return;
  // The child inherits every inheritable handle, so the read end is taken out of that set and
  // stays with the parent alone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  const bool created = CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent's copy of the write end must go: while it is open the pipe never breaks, and
  // readSome would never see the end of the output.
  CloseHandle(writeEnd);
  if (!created) {
    CloseHandle(readEnd);
    return;
  }
  CloseHandle(process.hThread);
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  pipe_ = reinterpret_cast<std::intptr_t>(readEnd);
  started_ = true;
}

TestChild::~TestChild() {
  if (started_ && !ended_) {
    kill();
    wait();
  }
  if (started_) {
    CloseHandle(handle(pipe_));
    CloseHandle(handle(process_));
  }
}

// An anonymous pipe has no waiting with a time-out: it is looked at every
// millisecond until something is there.
bool TestChild::readSome(std::chrono::milliseconds limit) {
  if (outputEnded_) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle(pipe_), nullptr, 0, nullptr, &available, nullptr)) {
      // The pipe is broken and nothing can follow, so a carriage return still held back is output
      // after all.
      if (carriage_) output_ += '\r';
      outputEnded_ = true;
      return false;
    }
    if (available > 0) {
      std::string buffer(available, '\0');
      DWORD count = 0;
      if (!ReadFile(handle(pipe_), buffer.data(), available, &count, nullptr) || count == 0) {
        outputEnded_ = true;
        return false;
      }
      appendOutput(output_, buffer.data(), count, carriage_);
      return true;
    }
    // True means only that the output has not ended, even if nothing came in time. A negative
    // limit waits without end.
    if (limit.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TestChild::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to 0 and ends the wait; a negative rest must not reach
    // readSome, which would take it as no limit.
    if (left.count() <= 0 || !readSome(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

void TestChild::kill() {
  if (started_ && !ended_) TerminateProcess(handle(process_), kKilledStatus);
}

TestChild::End TestChild::wait() {
  if (!started_ || ended_) return end_;
  // Output is drained before the wait for the process, since a child blocked on a full pipe would
  // never exit.
  while (readSome(std::chrono::milliseconds(-1))) {
  }
  WaitForSingleObject(handle(process_), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(handle(process_), &status);
  ended_ = true;
  // A child that itself exits with 137 counts as killed too.
  end_.killed = status == kKilledStatus;
  end_.exitCode = static_cast<int>(status);
  return end_;
}

}  // namespace qh::test
