#pragma once

namespace qh {

// Loads the system's gamepad library as SDL's gamepad support will (XInput
// on Windows, the first of the versions SDL looks for) and keeps it until
// the process ends, so that SDL's unloading it when its gamepad support ends
// never frees it. Call before the gamepad support starts; calling again does
// nothing more. Nothing on systems without such a library.
void holdGamepadLibrary();

// Whether the process has the library loaded now (false where there is none).
bool gamepadLibraryLoaded();

}  // namespace qh
