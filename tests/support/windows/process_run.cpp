/*
 * Runs a child program to its end and collects its exit code and its output, with standard output
 * and error merged in one pipe. The child starts suspended, joins a job object and is then
 * resumed. A reader thread fills a PipeOutput while the calling thread watches that shared text
 * for the marker, the deadline and the end of output. Results are gathered once the process has
 * ended and the reader is joined.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/windows/command_line.h"

namespace qh::test {
namespace {

// The parent's environment with the options' changes, as CreateProcessW
// takes it: sorted "NAME=value" strings, each ended by a zero, then a zero.
std::wstring environmentBlock(const ProcessOptions& options) {
  // Windows ignores case in variable names, so an option named "Path" replaces an inherited "PATH"
  // instead of joining it. The same comparison gives the block its sorted order.
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Entries lie back to back and an empty one ends the block: from "A=1", length 3 plus its zero
    // leads to the next entry.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.environment) {
    // An option without a value removes the inherited variable.
    if (value)
      variables[wideText(name)] = wideText(*value);
    else
      variables.erase(wideText(name));
  }
  std::wstring result;
  for (const auto& [name, value] : variables) {
    result += name + L'=' + value;
    result += L'\0';
  }
  result += L'\0';
  return result;
}

struct WindowsOfProcess {
  DWORD processId;
  int closed = 0;
};

// Returning TRUE keeps the enumeration going, so every visible top-level window of the process is
// asked to close. The message is posted, not sent, so a hung window cannot block the caller.
BOOL CALLBACK closeWindowOfProcess(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowsOfProcess*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    ++search->closed;
  }
  return TRUE;
}

// What the reader thread has taken from the pipe so far.
struct PipeOutput {
  // Guards the members below, which both threads use while the reader runs.
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool carriage = false;
  bool ended = false;
};

}  // namespace

std::uint64_t currentProcessId() { return GetCurrentProcessId(); }

std::filesystem::path currentExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit returns the full buffer size: 260 in a buffer of 260 means
    // truncated, so the buffer doubles to 520.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return result;
  // The child inherits handles; without this it would also hold the read end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE noInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

  std::wstring commandLine;
  appendArgument(commandLine, wideText(program));
  for (const auto& argument : args) appendArgument(commandLine, wideText(argument));
  std::wstring environment = environmentBlock(options);
  const std::wstring folder = options.workingDir.empty() ? L"" : options.workingDir.wstring();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = noInput;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // In a job of its own, made before the program runs, so that a time-out
  // also ends what it started (a message box's helper, say).
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the job's last handle ends whatever still runs in it, helpers that outlived the
  // program included.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  // Suspended, so that the program cannot start others before it is in the job. CreateProcessW may
  // write to the command line, hence a mutable buffer.
  const bool started =
      CreateProcessW(wideText(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  // While the parent kept a write end open, the reader would never see the pipe end.
  CloseHandle(writeEnd);
  if (noInput != INVALID_HANDLE_VALUE) CloseHandle(noInput);
  if (!started) {
    CloseHandle(readEnd);
    if (job) CloseHandle(job);
    result.output = "CreateProcessW failed with error " + std::to_string(GetLastError());
    return result;
  }
  if (job) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);

  // Anonymous pipes cannot be waited on with a time-out: a thread reads.
  PipeOutput output;
  std::thread reader([&] {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      std::lock_guard lock(output.mutex);
      appendOutput(output.text, buffer, count, output.carriage);
      // Runs on the reader thread with the mutex held, so a slow callback also holds up the
      // watching loop.
      if (options.whenOutput) options.whenOutput(output.text);
      output.changed.notify_all();
    }
    std::lock_guard lock(output.mutex);
    // A "\r" held back in case "\n" followed is real output once nothing more comes.
    if (output.carriage) output.text += '\r';
    output.ended = true;
    output.changed.notify_all();
  });

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + options.timeout;
  bool limited = options.timeout.count() > 0;
  // An empty marker counts as already seen, so no callback runs and no window is closed.
  bool marked = options.signalAfter.empty();
  std::optional<Clock::time_point> markedAt;
  bool closeWindows = false;
  {
    std::unique_lock lock(output.mutex);
    for (;;) {
      if (!marked && output.text.find(options.signalAfter) != std::string::npos) {
        marked = true;
        // Unlocked during the callback so that the reader keeps draining the pipe; a full pipe
        // would block the child.
        lock.unlock();
        markedAt = Clock::now();
        if (options.whenMarked) options.whenMarked();
        result.whenMarkedTook = Clock::now() - *markedAt;
        if (options.timeoutAfterMark.count() > 0) {
          const auto markLimit = Clock::now() + options.timeoutAfterMark;
          // The earlier limit wins: with 10 s overall and 2 s after a mark handled at 3 s, the run
          // ends at 5 s.
          deadline = limited ? std::min(deadline, markLimit) : markLimit;
          limited = true;
        }
        closeWindows = true;
        lock.lock();
      }
      if (closeWindows) {
        // The program may show its window a moment after the mark.
        WindowsOfProcess search{process.dwProcessId};
        EnumWindows(closeWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        if (search.closed > 0) closeWindows = false;
      }
      // Tested after the marker search, so a marker in the last output still counts.
      if (output.ended) break;
      const auto now = Clock::now();
      if (limited && now >= deadline) {
        if (job) TerminateJobObject(job, 137);
        // Also ends the program when no job could be created.
        TerminateProcess(process.hProcess, 137);
        result.timedOut = true;
        break;
      }
      // Looks for windows every 50 ms until one is closed; otherwise new output or the deadline
      // wakes it sooner than 1 s.
      auto wake = now + std::chrono::milliseconds(closeWindows ? 50 : 1000);
      if (limited && deadline < wake) wake = deadline;
      output.changed.wait_until(lock, wake);
    }
  }
  // The output ended (or the time is up); the program may still run on.
  if (!result.timedOut) {
    DWORD wait = INFINITE;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Clamped at 0, because a negative remainder would turn into a huge unsigned wait.
      wait = static_cast<DWORD>(std::max<long long>(0, left.count()));
    }
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
      if (job) TerminateJobObject(job, 137);
      TerminateProcess(process.hProcess, 137);
      result.timedOut = true;
    }
  }
  // Termination is asynchronous; the exit code is final only after this wait.
  WaitForSingleObject(process.hProcess, INFINITE);
  if (markedAt) result.endedAfterMark = Clock::now() - *markedAt;
  // Once the job has ended, nothing holds the pipe's write end.
  reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  result.output = output.text;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  if (job) CloseHandle(job);
  return result;
}

}  // namespace qh::test
