// The main of every test executable: a hermetic environment, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"

#if defined(__SANITIZE_THREAD__)
// OpenAL Soft is not built for ThreadSanitizer: its mixer thread and the
// callers' threads meet through atomics the tool cannot see, so every race it
// reports inside the library is one of those.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }
#endif

#if QH_ENGINE_TEST && defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
// LeakSanitizer looks for leaks at exit, after SDL has unloaded its X11
// libraries and the Vulkan loader its driver and layers: what their globals
// held is then unreachable and reported as leaked, from frames that belong
// to no module. In the sanitizer's engine tests libraries stay loaded (the
// executable exports this dlclose, see tests/CMakeLists.txt). D-Bus, which
// SDL starts for the session, keeps one connection buffer it never frees.
extern "C" int dlclose(void*) noexcept { return 0; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  setenv("HOME", QH_TEST_HOME, 1);
  setenv("XDG_DATA_HOME", QH_TEST_HOME "/data", 1);
  setenv("ALSOFT_CONF", QH_ALSOFT_CONF, 0);
#if QH_ENGINE_TEST
  // Engine tests run with the validation layer; ctest fails on its errors.
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
#endif
  qh::setLogColours(false);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
