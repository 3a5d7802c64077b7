#include "platform/gamepad_library.h"

namespace qh {

// SDL reads gamepads here through the kernel's devices, from no library of
// the system's that it would unload.
void holdGamepadLibrary() {}

bool gamepadLibraryLoaded() { return false; }

}  // namespace qh
