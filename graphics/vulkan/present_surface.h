#pragma once

#include <volk.h>

struct SDL_Window;

namespace qh {

// The window's surface for presents. On X11 it is made on an X connection of
// the renderer's own: the driver reads its surface's connection while it
// presents, and on SDL's it would read away what the main thread waits for
// (input, the server's replies to the window's requests), which then sleeps
// until the next traffic. Elsewhere, or when that fails, SDL makes it on its
// own connection. Returns false when no surface could be made.
bool createPresentSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR& surface);

// Destroys the surface, then the connection it was made on.
void destroyPresentSurface(VkInstance instance, VkSurfaceKHR& surface);

}  // namespace qh
