#include "platform/window_corners.h"

#include <SDL3/SDL.h>
#include <windows.h>

#include <dwmapi.h>

namespace qh {
namespace {

// Windows 11's values; older headers (MinGW's among them) lack the names.
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kDoNotRound = 1;               // DWMWCP_DONOTROUND

}  // namespace

void preferSquareWindowCorners(SDL_Window* window) {
  if (!window) return;
  const auto handle = static_cast<HWND>(SDL_GetPointerProperty(
      SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr));
  if (!handle) return;
  // A system without the preference refuses the attribute; nothing to do then.
  const DWORD preference = kDoNotRound;
  DwmSetWindowAttribute(handle, kWindowCornerPreference, &preference, sizeof preference);
}

}  // namespace qh
