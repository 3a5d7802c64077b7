#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace qh {
namespace {

// Only Xlib's header is used: the library is the one SDL loads at run time.
using SetIoErrorHandler = decltype(&XSetIOErrorHandler);
using SetErrorHandler = decltype(&XSetErrorHandler);
using GetErrorText = decltype(&XGetErrorText);
using ConnectionNumber = decltype(&XConnectionNumber);
using EventsQueued = decltype(&XEventsQueued);
using DisplayString = decltype(&XDisplayString);
using OpenDisplay = decltype(&XOpenDisplay);
using CloseDisplay = decltype(&XCloseDisplay);
using XcbConnectionOf = void* (*)(Display* display);

// Kept open once found (main thread): its handlers stay ours, and the
// functions looked up in it stay valid when SDL lets go of it (tests bring
// the video subsystem up and down).
void* xlib = nullptr;
void (*lossHandler)() = nullptr;
void (*errorHandler)(const char*) = nullptr;
GetErrorText errorText = nullptr;
std::atomic<bool> connectionLost{false};

// A function of the Xlib in the process (SDL's), or null.
template <typename Function>
Function xlibFunction(const char* name) {
  if (!xlib) xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  return xlib ? reinterpret_cast<Function>(dlsym(xlib, name)) : nullptr;
}

int onIoError(Display*) {
  connectionLost.store(true);
  if (lossHandler) lossHandler();
  return 0;
}

int onError(Display* display, XErrorEvent* error) {
  char text[256] = "unknown error";
  if (errorText) errorText(display, error->error_code, text, sizeof text);
  char description[384];
  std::snprintf(description, sizeof description, "%s, request %u.%u, resource 0x%lx", text,
                error->request_code, error->minor_code, error->resourceid);
  if (errorHandler) errorHandler(description);
  return 0;
}

}  // namespace

void handleXFailures(void (*onLost)(), void (*onErrorReport)(const char* description)) {
  if (!xlib) xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!xlib) return;
  auto setIoHandler = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
  auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"));
  errorText = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText"));
  lossHandler = onLost;
  errorHandler = onErrorReport;
  if (setIoHandler) setIoHandler(onIoError);
  if (setHandler) setHandler(onError);
}

int xConnectionFd(void* xDisplay) {
  if (!xDisplay) return -1;
  static const auto number = xlibFunction<ConnectionNumber>("XConnectionNumber");
  return number ? number(static_cast<Display*>(xDisplay)) : -1;
}

// The lookups below wait for a connection: Xlib is loaded then (a lookup
// made before, with no Xlib yet, would find nothing for good).
bool xEventsQueued(void* xDisplay) {
  if (!xDisplay) return false;
  static const auto queued = xlibFunction<EventsQueued>("XEventsQueued");
  return queued && queued(static_cast<Display*>(xDisplay), QueuedAfterFlush) > 0;
}

void* openXConnectionBeside(void* xDisplay) {
  auto name = xlibFunction<DisplayString>("XDisplayString");
  auto open = xlibFunction<OpenDisplay>("XOpenDisplay");
  if (!xDisplay || !name || !open) return nullptr;
  return open(name(static_cast<Display*>(xDisplay)));
}

void closeXConnection(void* xDisplay) {
  auto close = xlibFunction<CloseDisplay>("XCloseDisplay");
  if (xDisplay && close && !connectionLost.load()) close(static_cast<Display*>(xDisplay));
}

void* xcbConnectionOf(void* xDisplay) {
  static void* const library = dlopen("libX11-xcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!xDisplay || !library) return nullptr;
  auto connection = reinterpret_cast<XcbConnectionOf>(dlsym(library, "XGetXCBConnection"));
  return connection ? connection(static_cast<Display*>(xDisplay)) : nullptr;
}

}  // namespace qh
