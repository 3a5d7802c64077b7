#include "tests/support/display_hold.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

namespace qh::test {
namespace {

struct XcbLibrary {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) hasError = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
};

// Opened once and kept; null without libxcb.
const XcbLibrary* xcb() {
  static const XcbLibrary* const library = []() -> const XcbLibrary* {
    void* handle = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto* opened = new XcbLibrary;
    opened->connect = reinterpret_cast<decltype(&xcb_connect)>(dlsym(handle, "xcb_connect"));
    opened->hasError = reinterpret_cast<decltype(&xcb_connection_has_error)>(
        dlsym(handle, "xcb_connection_has_error"));
    opened->disconnect =
        reinterpret_cast<decltype(&xcb_disconnect)>(dlsym(handle, "xcb_disconnect"));
    if (opened->connect && opened->hasError && opened->disconnect) return opened;
    delete opened;
    return nullptr;
  }();
  return library;
}

}  // namespace

DisplayHold::DisplayHold(const char* display) {
  const XcbLibrary* library = xcb();
  if (!library) return;
  // xcb_connect returns once the server has answered the setup: from then on
  // it counts this client. A server still resetting after the clients of the
  // process before this one left (a display that several test runs share in
  // turn) drops the connection in its setup instead; the one made next waits
  // for the reset server, which serves it.
  for (int attempt = 0; attempt < 2 && !connection_; ++attempt) {
    xcb_connection_t* connection = library->connect(display, nullptr);
    if (library->hasError(connection))
      library->disconnect(connection);
    else
      connection_ = connection;
  }
}

DisplayHold::~DisplayHold() {
  if (connection_) xcb()->disconnect(static_cast<xcb_connection_t*>(connection_));
}

}  // namespace qh::test
