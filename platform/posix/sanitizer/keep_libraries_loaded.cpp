// Linked into the executable and the engine test executables of the
// address-sanitizer build only (platform/CMakeLists.txt).
//
// LeakSanitizer looks for leaks at exit, after SDL has unloaded its X11
// libraries and the Vulkan loader its driver and layers: what their globals
// held is then unreachable and reported as leaked, from frames that belong to
// no module. The executable exports this dlclose, which every library's call
// reaches, so that libraries stay loaded until the check.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept { return 0; }

// Only allocations made inside libraries that are not ours, one line each.
extern "C" const char* __lsan_default_suppressions() {
  return
      // D-Bus (libdbus-1), which SDL starts for the session, keeps one
      // connection buffer it never frees.
      "leak:libdbus-1.so\n"
      // The validation layer's synchronization checks, on for the tests of
      // storage canvases, keep records of the device's work they never free.
      "leak:libVkLayer_khronos_validation.so\n";
}

// The program's console ends with its own last line, as in every build: the
// list of suppressions used is not printed after it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
