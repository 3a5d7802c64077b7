#include "platform/process_spawn.h"

#include <windows.h>

#include <memory>

#include "platform/windows/wide_text.h"

namespace qh {
namespace {

// The longest command line CreateProcessW takes, its final zero included.
constexpr std::size_t kLongestCommandLine = 32767;

// One argument as the C runtimes split a command line again: quoted when it
// holds a blank or a quote, backslashes doubled only before a quote.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The command line: `first` (the program's own name, read up to the next
// quote, without escapes), then the arguments after the first one.
bool commandLine(const std::string& first, const std::vector<std::string>& arguments,
                 std::wstring& line) {
  std::wstring wide;
  if (!toWide(first, wide) || wide.find(L'"') != std::wstring::npos) return false;
  line = L'"' + wide + L'"';
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!toWide(arguments[i], wide)) return false;
    line += L' ';
    appendQuoted(line, wide);
  }
  return line.size() < kLongestCommandLine;
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE inheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!handle || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

struct HandleClose {
  void operator()(HANDLE handle) const {
    if (handle) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleClose>;

struct WindowsOfProcess {
  DWORD processId;
  int closed;
};

// Closes the visible top-level windows of one process, as their close
// button does.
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

}  // namespace

bool StartedProgram::start(const ProgramRun& run) {
  if (!waited_) return false;
  // Without an application name the system looks the command line's first
  // name up (this program's folder, the system's folders, then PATH), so
  // that name is the program's then.
  std::wstring line;
  std::wstring application;
  if (run.arguments.empty() ||
      !commandLine(run.searchPath ? run.program : run.arguments[0], run.arguments, line) ||
      (!run.searchPath && !toWide(run.program, application)))
    return false;

  // Only the three standard handles pass to the child, as copies made for it.
  OwnedHandle input(inheritableCopy(GetStdHandle(STD_INPUT_HANDLE)));
  OwnedHandle output, error;
  if (run.outputFile.empty()) {
    output.reset(inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE)));
    error.reset(inheritableCopy(GetStdHandle(STD_ERROR_HANDLE)));
  } else {
    std::wstring file;
    if (!toWide(run.outputFile, file)) return false;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE log = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return false;
    output.reset(log);
    error.reset(inheritableCopy(log));
  }
  HANDLE handles[3];
  DWORD handleCount = 0;
  for (const OwnedHandle* owned : {&input, &output, &error})
    if (owned->get()) handles[handleCount++] = owned->get();

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::unique_ptr<std::byte[]> listBytes(new (std::nothrow) std::byte[listSize]);
  if (!listBytes) return false;
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return false;
  const bool listed = handleCount == 0 ||
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                handleCount * sizeof(HANDLE), nullptr, nullptr);

  const bool inherits = handleCount > 0;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inherits ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = inherits ? list : nullptr;
  PROCESS_INFORMATION process{};
  const bool started =
      listed && CreateProcessW(run.searchPath ? nullptr : application.c_str(), line.data(), nullptr,
                               nullptr, inherits, inherits ? EXTENDED_STARTUPINFO_PRESENT : 0,
                               nullptr, nullptr, &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(list);
  if (!started) return false;
  CloseHandle(process.hThread);
  handle_ = reinterpret_cast<std::uintptr_t>(process.hProcess);
  id_ = process.dwProcessId;
  waited_ = false;
  return true;
}

ProgramEnd StartedProgram::waitForEnd() {
  ProgramEnd end;
  if (waited_) return end;
  waited_ = true;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  handle_ = 0;
  if (!ended) return end;
  end.code = static_cast<int>(code);
  // An exception's status (0xC0000005 and the like) is no exit of its own.
  end.exited = !(code & 0x80000000u);
  return end;
}

void askProgramToEnd(std::uint64_t processId) {
  if (processId == 0) return;
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  if (!process) return;
  // A program still starting has no window yet: asked again, briefly apart,
  // until it has one or has ended.
  WindowsOfProcess search{static_cast<DWORD>(processId), 0};
  do EnumWindows(closeWindowOfProcess, reinterpret_cast<LPARAM>(&search));
  while (search.closed == 0 && WaitForSingleObject(process, 20) == WAIT_TIMEOUT);
  CloseHandle(process);
}

bool HeldProgram::hold(const std::string& path) {
  release();
  path_ = path;
  startName_ = path;
  std::wstring wide;
  if (path.empty() || !toWide(path, wide)) return false;
  // Shared for reading and renaming: while held, the file cannot be
  // written or replaced, so what starts later is what was held, under the
  // name it has by then (an updater renames the running executable aside).
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<FileHandle>(file);
  return true;
}

std::string HeldProgram::startName() const {
  if (file_ == kNoFileHandle) return startName_;
  // The held file's name now, as "\\?\C:\..." or "\\?\UNC\server\...".
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(file_), name.data(),
                                                   static_cast<DWORD>(name.size()), 0);
    if (length == 0) return startName_;
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);
  }
  if (name.starts_with(L"\\\\?\\UNC\\"))
    name = L"\\\\" + name.substr(8);
  else if (name.starts_with(L"\\\\?\\") && name.size() < MAX_PATH + 4)
    name = name.substr(4);
  return fromWide(name);
}

void HeldProgram::release() {
  if (file_ != kNoFileHandle) CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = kNoFileHandle;
  path_.clear();
  startName_.clear();
}

std::uint64_t currentProcessId() { return GetCurrentProcessId(); }

}  // namespace qh
