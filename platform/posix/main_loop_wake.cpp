#include "platform/main_loop_wake.h"

#include <SDL3/SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/x11_connection.h"

namespace qh {
namespace {

// Made on first use by whichever thread comes first, a signal handler
// included: eventfd and a lock-free exchange are safe there.
std::atomic<int> counterFd{-1};

int wakeCounter() {
  int fd = counterFd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  const int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (made < 0) return -1;
  if (counterFd.compare_exchange_strong(fd, made)) return made;
  ::close(made);  // another thread made it first
  return fd;
}

// The X connection of `window`, only where the video driver is X11.
void* windowXDisplay(SDL_Window* window) {
  if (!window) return nullptr;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
  return SDL_GetPointerProperty(SDL_GetWindowProperties(window),
                                SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
}

}  // namespace

void addMainLoopWakeUp() {
  const int savedErrno = errno;  // a signal handler must leave it as it was
  const std::uint64_t one = 1;
  const int fd = wakeCounter();
  while (fd >= 0 && write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = savedErrno;
}

void takeMainLoopWakeUps() {
  std::uint64_t count;
  const int fd = wakeCounter();
  while (fd >= 0 && read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void sleepUntilWokenOrWindowEvent(SDL_Window* window, int timeoutMs) {
  // Read afresh for each sleep: a later window (tests make several) may sit
  // where a destroyed one sat, on a connection of its own.
  void* display = windowXDisplay(window);
  // The pump's own round trips after its last look may have read events
  // in; only this thread reads the connection, so none come in after this.
  if (xEventsQueued(display)) return;
  pollfd sources[2] = {{wakeCounter(), POLLIN, 0}, {xConnectionFd(display), POLLIN, 0}};
  // A signal that lands in the sleep ends it too; one that lands before it
  // added a wake-up (stop_signals.h).
  poll(sources, sources[1].fd < 0 ? 1 : 2, timeoutMs);
}

}  // namespace qh
