/*
 * Creates and destroys the surface the renderer presents to. On X11 it opens a second connection
 * beside SDL's and builds the surface there by calling the Vulkan entry point itself; each failure
 * on that path ends in SDL's own surface creation. The connection lives in one variable for the
 * whole process, so a surface has to be destroyed before the next is created. Destroying takes the
 * surface first, because the driver may use the connection for as long as the surface exists.
 */
#include "graphics/vulkan/present_surface.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdint>
#include <cstring>

#include "platform/x11_connection.h"

namespace qh {
namespace {

// Null also while the surface is one that SDL made.
void* presentConnection = nullptr;  // the renderer's own X connection, if any

// Vulkan's window-system structures, spelt out: their headers would bring
// Xlib's and xcb's macros along.
struct XcbSurfaceInfo {
  // The driver reads this as VkXcbSurfaceCreateInfoKHR, so the members' order and types must match
  // that structure.
  VkStructureType sType;
  const void* pNext;
  VkFlags flags;
  void* connection;
  std::uint32_t window;
};
// Matches VkXlibSurfaceCreateInfoKHR, where the window is an unsigned long instead of xcb's 32
// bits.
struct XlibSurfaceInfo {
  VkStructureType sType;
  const void* pNext;
  VkFlags flags;
  void* display;
  unsigned long window;
};
using CreateXcbSurface = VkResult(VKAPI_PTR*)(VkInstance, const XcbSurfaceInfo*,
                                              const VkAllocationCallbacks*, VkSurfaceKHR*);
using CreateXlibSurface = VkResult(VKAPI_PTR*)(VkInstance, const XlibSurfaceInfo*,
                                               const VkAllocationCallbacks*, VkSurfaceKHR*);

// Whether SDL asked the instance for `extension` (so it is enabled).
bool sdlUsesExtension(const char* extension) {
  Uint32 count = 0;
  const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
  for (Uint32 i = 0; names && i < count; ++i)
    if (std::strcmp(names[i], extension) == 0) return true;
  return false;
}

// The surface of X window `window` on `connection`, with the extension SDL
// enabled.
bool createOnConnection(VkInstance instance, void* connection, std::uint64_t window,
                        VkSurfaceKHR& surface) {
  // The choice follows the instance: an entry point can be used only if its extension was enabled
  // when the instance was created.
  if (sdlUsesExtension("VK_KHR_xcb_surface")) {
    auto create = reinterpret_cast<CreateXcbSurface>(
        vkGetInstanceProcAddr(instance, "vkCreateXcbSurfaceKHR"));
    void* xcb = xcbConnectionOf(connection);
    // Does not go on to try Xlib: false sends the caller to SDL.
    if (!create || !xcb) return false;
    // X window ids fit in 32 bits, so the cast loses nothing.
    const XcbSurfaceInfo info{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR, nullptr, 0, xcb,
                              static_cast<std::uint32_t>(window)};
    return create(instance, &info, nullptr, &surface) == VK_SUCCESS;
  }
  if (sdlUsesExtension("VK_KHR_xlib_surface")) {
    auto create = reinterpret_cast<CreateXlibSurface>(
        vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (!create) return false;
    const XlibSurfaceInfo info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                               connection, static_cast<unsigned long>(window)};
    return create(instance, &info, nullptr, &surface) == VK_SUCCESS;
  }
  return false;
}

bool onX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL returns a null name before its video part is initialised; that counts as not X11.
  return driver && std::strcmp(driver, "x11") == 0;
}

}  // namespace

bool createPresentSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR& surface) {
  if (!onX11()) return SDL_Vulkan_CreateSurface(window, instance, nullptr, &surface);
  const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
  void* display = SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
  const auto xWindow = static_cast<std::uint64_t>(
      SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  // A property that is not set comes back as the default given above, null or 0, and leads to
  // SDL's surface.
  if (display && xWindow) {
    presentConnection = openXConnectionBeside(display);
    // On success the connection stays open, to be closed by destroyPresentSurface.
    if (presentConnection && createOnConnection(instance, presentConnection, xWindow, surface))
      return true;
    closeXConnection(presentConnection);
    // The surface made next is on SDL's connection, so destroyPresentSurface must find none to
    // close.
    presentConnection = nullptr;
  }
  return SDL_Vulkan_CreateSurface(window, instance, nullptr, &surface);
}

void destroyPresentSurface(VkInstance instance, VkSurfaceKHR& surface) {
  if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
  if (presentConnection) closeXConnection(presentConnection);
  presentConnection = nullptr;
}

}  // namespace qh
