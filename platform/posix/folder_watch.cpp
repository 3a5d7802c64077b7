#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "platform/utf8_paths.h"

namespace qh {
namespace {

// Saved in place (closed after writing), made, renamed in or out, removed;
// a folder's own removal or move ends its watch.
constexpr std::uint32_t kWatched = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;

}  // namespace

struct FolderWatch::State {
  int notify = -1;
  int wakeUp = -1;
  std::unordered_map<int, std::string> folders;  // watch descriptor: its folder

  // `folder` and every folder below it; a folder watched already keeps its
  // descriptor. One that vanished meanwhile is passed over.
  void watchTree(const std::string& folder) {
    watchOne(folder);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(pathFromUtf8(folder), error), end;
         !error && it != end; it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error)) watchOne(utf8FromPath(it->path()));
  }

  void watchOne(const std::string& folder) {
    const int descriptor = inotify_add_watch(notify, folder.c_str(), kWatched);
    if (descriptor >= 0) folders[descriptor] = folder;
  }

  // Reads every event waiting; true when any was a change.
  bool takeEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
      const ssize_t got = read(notify, buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: all taken
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_IGNORED) {
          folders.erase(event->wd);
          continue;
        }
        changed = true;
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost: folders made meanwhile are found again.
          for (const auto& [descriptor, folder] : std::unordered_map(folders)) watchTree(folder);
          continue;
        }
        const auto folder = folders.find(event->wd);
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
            folder != folders.end() && event->len > 0)
          watchTree(folder->second + "/" + event->name);
      }
    }
    return changed;
  }
};

FolderWatch::FolderWatch() : state_(std::make_unique<State>()) {
  state_->wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FolderWatch::~FolderWatch() {
  if (state_->notify >= 0) close(state_->notify);
  if (state_->wakeUp >= 0) close(state_->wakeUp);
}

std::string FolderWatch::open(const std::string& folder) {
  if (state_->wakeUp < 0) return "cannot make an event counter";
  if (state_->notify < 0) state_->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->notify < 0) return "cannot watch folders (inotify)";
  const int descriptor = inotify_add_watch(state_->notify, folder.c_str(), kWatched);
  if (descriptor < 0) return "cannot watch the folder '" + folder + "'";
  state_->folders[descriptor] = folder;
  state_->watchTree(folder);
  return {};
}

FolderWatch::Wait FolderWatch::wait(int timeoutMs) {
  pollfd waits[2] = {{state_->wakeUp, POLLIN, 0}, {state_->notify, POLLIN, 0}};
  const nfds_t count = state_->notify >= 0 ? 2 : 1;
  for (;;) {
    const int ready = poll(waits, count, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;  // a signal's handler may have woken us
    if (ready < 0) return Wait::Failed;
    if (ready == 0) return Wait::TimedOut;
    if (waits[0].revents & POLLIN) {
      std::uint64_t taken = 0;
      if (read(state_->wakeUp, &taken, sizeof taken) == sizeof taken) return Wait::Woken;
    }
    if (count == 2 && waits[1].revents) {
      if (state_->takeEvents()) return Wait::Changed;
      continue;  // only ended watches
    }
    if (!(waits[0].revents & POLLIN)) return Wait::Failed;
  }
}

void FolderWatch::wake() {
  const std::uint64_t one = 1;
  // Async-signal-safe: one write to the counter.
  [[maybe_unused]] const ssize_t written = write(state_->wakeUp, &one, sizeof one);
}

}  // namespace qh
