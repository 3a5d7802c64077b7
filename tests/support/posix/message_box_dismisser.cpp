#include "tests/support/message_box_dismisser.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

namespace qh::test {
namespace {

// libX11 is opened at run time: SDL loads it the same way, and the tests
// need no link-time X11 dependency.
struct X11Library {
  void* handle = nullptr;
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XQueryTree) queryTree = nullptr;
  decltype(&XFetchName) fetchName = nullptr;
  decltype(&XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XSendEvent) sendEvent = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XSelectInput) selectInput = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) nextEvent = nullptr;

  bool open() {
    handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    return load(openDisplay, "XOpenDisplay") && load(closeDisplay, "XCloseDisplay") &&
           load(queryTree, "XQueryTree") && load(fetchName, "XFetchName") &&
           load(getWindowProperty, "XGetWindowProperty") && load(internAtom, "XInternAtom") &&
           load(sendEvent, "XSendEvent") && load(flush, "XFlush") && load(free, "XFree") &&
           load(sync, "XSync") && load(setErrorHandler, "XSetErrorHandler") &&
           load(selectInput, "XSelectInput") && load(pending, "XPending") &&
           load(nextEvent, "XNextEvent");
  }
};

// Opened once and kept: the error handler below stays installed.
X11Library* x11() {
  static X11Library* library = [] {
    auto* opened = new X11Library;
    if (!opened->open()) {
      delete opened;
      return static_cast<X11Library*>(nullptr);
    }
    return opened;
  }();
  return library;
}

// Windows of other programs may vanish while they are looked at; the errors
// that causes on the dismisser's own connections are ignored, every other
// error goes to the handler that was there before.
std::atomic<Display*> watchingDisplay{nullptr};
XErrorHandler previousHandler = nullptr;

int ignoreOwnErrors(Display* display, XErrorEvent* error) {
  if (display == watchingDisplay.load()) return 0;
  return previousHandler ? previousHandler(display, error) : 0;
}

void installErrorHandler(X11Library& x) {
  static const bool installed = [&] {
    previousHandler = x.setErrorHandler(ignoreOwnErrors);
    return true;
  }();
  (void)installed;
}

std::string windowTitle(X11Library& x, Display* display, Window window, Atom utf8Name,
                        Atom utf8String) {
  std::string title;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (x.getWindowProperty(display, window, utf8Name, 0, 1024, False, utf8String, &type, &format,
                          &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    x.free(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (x.fetchName(display, window, &name) && name) {
    title = name;
    x.free(name);
  }
  return title;
}

}  // namespace

MessageBoxDismisser::MessageBoxDismisser(std::string title) : title_(std::move(title)) {
  X11Library* x = x11();
  watching_ = x && std::getenv("DISPLAY") != nullptr;
  // Installed here, on the caller's thread, before SDL may swap handlers.
  if (watching_) installErrorHandler(*x);
  if (watching_) thread_ = std::thread([this] { run(); });
}

MessageBoxDismisser::~MessageBoxDismisser() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void MessageBoxDismisser::run() {
  X11Library& x = *x11();
  Display* display = x.openDisplay(nullptr);
  if (!display) return;
  watchingDisplay = display;
  const Atom protocols = x.internAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = x.internAtom(display, "WM_DELETE_WINDOW", False);
  const Atom utf8Name = x.internAtom(display, "_NET_WM_NAME", False);
  const Atom utf8String = x.internAtom(display, "UTF8_STRING", False);
  std::set<Window> closed;
  // A window gone may come back under the same number at once (the server
  // hands a finished client's numbers to the next one, faster than a poll):
  // the root's destroy events say which numbers are free again. They arrive
  // in order with the tree's reply, so a number is forgotten before its new
  // window is seen.
  x.selectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  while (!stop_) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (x.queryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      while (x.pending(display) > 0) {
        XEvent event;
        x.nextEvent(display, &event);
        if (event.type == DestroyNotify) closed.erase(event.xdestroywindow.window);
      }
      for (unsigned int i = 0; i < count; ++i) {
        if (closed.contains(children[i])) continue;
        if (windowTitle(x, display, children[i], utf8Name, utf8String) != title_) continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        x.sendEvent(display, children[i], False, NoEventMask, &event);
        x.flush(display);
        closed.insert(children[i]);
        dismissed_.fetch_add(1);
      }
      if (children) x.free(children);
    }
    x.sync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  watchingDisplay = nullptr;
  x.closeDisplay(display);
}

}  // namespace qh::test
