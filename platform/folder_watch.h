#pragma once

// Changes under a folder and its folders, from the system's own
// notifications: inotify on POSIX (one watch a folder, new folders watched as
// they appear), ReadDirectoryChangesW on Windows (the whole tree at once).
// What changed is not said: a change is a file written and closed, made,
// renamed (also over another, as editors save) or removed, anywhere below.

#include <memory>
#include <string>

namespace qh {

class FolderWatch {
 public:
  enum class Wait { Changed, Woken, TimedOut, Failed };

  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // "" once `folder` is watched, else why it cannot be.
  std::string open(const std::string& folder);

  // Blocks until changes came, wake() was called (since the last Woken) or
  // `timeoutMs` passed (negative: no limit). The changes waiting are all
  // taken by one Changed. A wake-up is reported before changes.
  Wait wait(int timeoutMs);

  // Any thread, also a POSIX signal handler (async-signal-safe): the current
  // wait, or the next, returns Woken.
  void wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qh
