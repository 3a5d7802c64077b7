#include "platform/folder_watch.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace qh {
namespace {

// Names made, renamed or removed (files and folders) and files written.
constexpr DWORD kWatched = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

}  // namespace

struct FolderWatch::State {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE wakeUp = nullptr;  // auto-reset
  OVERLAPPED read{};
  bool reading = false;
  // What ReadDirectoryChangesW fills: DWORD aligned, at most 64 KB for a
  // folder shared over the network.
  alignas(DWORD) char buffer[65536];

  bool startRead() {
    reading = ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE, kWatched, nullptr, &read,
                                    nullptr);
    return reading;
  }
};

FolderWatch::FolderWatch() : state_(std::make_unique<State>()) {
  state_->wakeUp = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state_->read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FolderWatch::~FolderWatch() {
  if (state_->reading) {
    CancelIoEx(state_->folder, &state_->read);
    DWORD ignored = 0;
    GetOverlappedResult(state_->folder, &state_->read, &ignored, TRUE);
  }
  if (state_->folder != INVALID_HANDLE_VALUE) CloseHandle(state_->folder);
  if (state_->read.hEvent) CloseHandle(state_->read.hEvent);
  if (state_->wakeUp) CloseHandle(state_->wakeUp);
}

std::string FolderWatch::open(const std::string& folder) {
  if (!state_->wakeUp || !state_->read.hEvent) return "cannot make an event";
  std::wstring wide;
  if (!toWide(folder, wide)) return "cannot watch the folder '" + folder + "'";
  // Shared for everything: the watch must not stop an editor's rename or
  // removal of what it holds.
  state_->folder = CreateFileW(
      wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (state_->folder == INVALID_HANDLE_VALUE || !state_->startRead())
    return "cannot watch the folder '" + folder + "'";
  return {};
}

FolderWatch::Wait FolderWatch::wait(int timeoutMs) {
  const HANDLE waits[2] = {state_->wakeUp, state_->read.hEvent};
  const DWORD count = state_->reading ? 2 : 1;
  const DWORD ready =
      WaitForMultipleObjects(count, waits, FALSE, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
  if (ready == WAIT_TIMEOUT) return Wait::TimedOut;
  if (ready == WAIT_OBJECT_0) return Wait::Woken;
  if (ready != WAIT_OBJECT_0 + 1) return Wait::Failed;
  DWORD got = 0;
  state_->reading = false;
  const bool read = GetOverlappedResult(state_->folder, &state_->read, &got, FALSE);
  ResetEvent(state_->read.hEvent);
  // A read of no bytes: more changed than the buffer held, still a change.
  if (!read || !state_->startRead()) return Wait::Failed;
  return Wait::Changed;
}

void FolderWatch::wake() { SetEvent(state_->wakeUp); }

}  // namespace qh
