/* Preloaded into a game run by the game benchmarks (LD_PRELOAD): the time
 * its threads spend handing frames to the X server, i.e. the present's
 * cost under Xvfb, which belongs to this machine's display and not to the
 * target. Mesa's software Vulkan driver sends each frame with xcb_put_image
 * over the socket (shared memory only with DRI3) and asks for the window's
 * geometry at each acquire (xcb_wait_for_reply); the peer's GL driver uses
 * XShmPutImage or XPutImage and XSync. The nanoseconds spent in these calls
 * (the outermost call only, where one calls another), their number and the
 * calling thread's CPU time in them are added to three 64-bit counters in
 * the file QH_PRESENT_TIMER_FILE names,
 * which the benchmark reads as the game runs; QH_PRESENT_TIMER_THREAD, when
 * set, names the one thread counted (the thread that presents: the window's
 * own thread talks to the server too). Two more counters take that thread's
 * nanoseconds and calls in SDL_DelayNS: the engine's frame wait, which at a
 * frame rate of 1000 holds a drawn frame until its next 1 ms slot. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

enum { kCounters = 5 };
/* [0] nanoseconds, [1] calls, [2] CPU nanoseconds; [3] nanoseconds, [4] calls
 * in the frame wait */
static uint64_t* counters;
static const char* onlyThread;
static __thread int depth;
static __thread int counted = -1; /* unknown yet */

__attribute__((constructor)) static void openCounters(void) {
  onlyThread = getenv("QH_PRESENT_TIMER_THREAD");
  const char* path = getenv("QH_PRESENT_TIMER_FILE");
  if (!path || !*path) return;
  const int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, kCounters * sizeof(uint64_t)) == 0) {
    void* map = mmap(NULL, kCounters * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) counters = map;
  }
  close(fd);
}

static uint64_t now(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

typedef struct {
  uint64_t wall, cpu;
} Start;

static Start enter(void) {
  Start start = {0, 0};
  if (depth++ == 0) {
    start.cpu = now(CLOCK_THREAD_CPUTIME_ID);
    start.wall = now(CLOCK_MONOTONIC);
  }
  return start;
}

static int isCounted(void) {
  if (counted < 0) {
    char name[17] = {0};
    counted = !onlyThread || !*onlyThread ||
              (prctl(PR_GET_NAME, name) == 0 && strcmp(name, onlyThread) == 0);
  }
  return counted;
}

static void leave(Start start) {
  if (--depth == 0 && counters && isCounted()) {
    __atomic_fetch_add(&counters[0], now(CLOCK_MONOTONIC) - start.wall, __ATOMIC_RELAXED);
    __atomic_fetch_add(&counters[1], 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&counters[2], now(CLOCK_THREAD_CPUTIME_ID) - start.cpu, __ATOMIC_RELAXED);
  }
}

/* The real function: the next definition after this one, or, where the
 * caller's library was opened privately (the window system's libraries are
 * loaded on demand), the one in that library, loaded already since it is
 * calling. */
static void* findNext(const char* name, const char* library) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found) return found;
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return handle ? dlsym(handle, name) : NULL;
}

#define NEXT(name, library)      \
  static __typeof__(name)* next; \
  if (!next) next = (__typeof__(name)*)findNext(#name, library)

/* Only pointers cross these calls: their types are left opaque. */
typedef struct {
  unsigned int sequence;
} xcb_void_cookie_t;

xcb_void_cookie_t xcb_put_image(void* c, uint8_t format, uint32_t drawable, uint32_t gc,
                                uint16_t width, uint16_t height, int16_t dst_x, int16_t dst_y,
                                uint8_t left_pad, uint8_t depth_, uint32_t data_len,
                                const uint8_t* data) {
  NEXT(xcb_put_image, "libxcb.so.1");
  const Start start = enter();
  const xcb_void_cookie_t cookie =
      next(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth_, data_len, data);
  leave(start);
  return cookie;
}

void* xcb_wait_for_reply(void* c, unsigned int request, void** e) {
  NEXT(xcb_wait_for_reply, "libxcb.so.1");
  const Start start = enter();
  void* reply = next(c, request, e);
  leave(start);
  return reply;
}

void* xcb_wait_for_reply64(void* c, uint64_t request, void** e) {
  NEXT(xcb_wait_for_reply64, "libxcb.so.1");
  const Start start = enter();
  void* reply = next(c, request, e);
  leave(start);
  return reply;
}

int XPutImage(void* display, unsigned long drawable, void* gc, void* image, int src_x, int src_y,
              int dst_x, int dst_y, unsigned int width, unsigned int height) {
  NEXT(XPutImage, "libX11.so.6");
  const Start start = enter();
  const int result = next(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width, height);
  leave(start);
  return result;
}

int XShmPutImage(void* display, unsigned long drawable, void* gc, void* image, int src_x, int src_y,
                 int dst_x, int dst_y, unsigned int width, unsigned int height, int send_event) {
  NEXT(XShmPutImage, "libXext.so.6");
  const Start start = enter();
  const int result =
      next(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width, height, send_event);
  leave(start);
  return result;
}

int XSync(void* display, int discard) {
  NEXT(XSync, "libX11.so.6");
  const Start start = enter();
  const int result = next(display, discard);
  leave(start);
  return result;
}

void SDL_DelayNS(uint64_t ns) {
  NEXT(SDL_DelayNS, "libSDL3.so.0");
  const uint64_t start = now(CLOCK_MONOTONIC);
  next(ns);
  if (counters && isCounted()) {
    __atomic_fetch_add(&counters[3], now(CLOCK_MONOTONIC) - start, __ATOMIC_RELAXED);
    __atomic_fetch_add(&counters[4], 1, __ATOMIC_RELAXED);
  }
}
