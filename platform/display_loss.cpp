#include "platform/display_loss.h"

#include <dlfcn.h>

namespace qh {
namespace {

void (*lossHandler)() = nullptr;

// Xlib's handler type, with the display left opaque.
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);

int onIoError(void*) {
  if (lossHandler) lossHandler();
  return 0;
}

}  // namespace

void watchDisplayLoss(void (*onLost)()) {
  // SDL loads Xlib itself; only an Xlib already in the process is used.
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!xlib) return;
  auto setHandler = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
  if (setHandler) {
    lossHandler = onLost;
    setHandler(onIoError);
  }
  dlclose(xlib);
}

}  // namespace qh
