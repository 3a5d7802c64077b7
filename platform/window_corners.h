#pragma once

struct SDL_Window;

namespace qh {

// Asks the window system to draw `window` with square corners: Windows 11
// rounds them unless told otherwise (DwmSetWindowAttribute with the corner
// preference "do not round"). Nothing elsewhere, and nothing on a Windows
// that knows no such preference.
void preferSquareWindowCorners(SDL_Window* window);

}  // namespace qh
