#include "graphics/vulkan/present_surface.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

namespace qh {

// The window's messages and the driver's presents do not share a queue on
// Windows: SDL's surface serves.
bool createPresentSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR& surface) {
  return SDL_Vulkan_CreateSurface(window, instance, nullptr, &surface);
}

void destroyPresentSurface(VkInstance instance, VkSurfaceKHR& surface) {
  if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
}

}  // namespace qh
