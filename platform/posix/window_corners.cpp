#include "platform/window_corners.h"

namespace qh {

// Window corners are the window manager's here.
void preferSquareWindowCorners(SDL_Window*) {}

}  // namespace qh
