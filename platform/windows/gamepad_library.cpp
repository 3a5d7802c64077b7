#include "platform/gamepad_library.h"

#include <windows.h>

namespace qh {
namespace {

// The versions SDL tries, in its order.
constexpr const wchar_t* kXInputNames[] = {L"XInput1_4.dll", L"XInput1_3.dll", L"XInput9_1_0.dll"};

}  // namespace

// SDL loads XInput when its gamepad support starts and frees it when that
// ends, at the engine's shutdown. Wine's XInput runs a thread that its
// unloading stops: the thread says it has ended and then returns through
// the library's code, which the loader may have unmapped by then, and the
// process dies after the game's last line (now and then, more often under
// load). Held here, the library is freed only with the process, whose
// other threads end first. On Windows it costs nothing: SDL keeps it loaded
// for the game's whole run anyway.
void holdGamepadLibrary() {
  static const HMODULE held = [] {
    for (const wchar_t* name : kXInputNames)
      if (HMODULE library = LoadLibraryW(name)) return library;
    return HMODULE{};
  }();
  (void)held;
}

bool gamepadLibraryLoaded() {
  for (const wchar_t* name : kXInputNames)
    if (GetModuleHandleW(name)) return true;
  return false;
}

}  // namespace qh
