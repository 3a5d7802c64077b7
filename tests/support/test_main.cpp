// The main of every test executable: a hermetic environment, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "tests/support/display_hold.h"

#if defined(__SANITIZE_THREAD__)
// OpenAL Soft is not built for ThreadSanitizer: its mixer thread and the
// callers' threads meet through atomics the tool cannot see, so every race it
// reports inside the library is one of those.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }
#endif

int main(int argc, char** argv) {
  setenv("HOME", QH_TEST_HOME, 1);
  setenv("XDG_DATA_HOME", QH_TEST_HOME "/data", 1);
  setenv("ALSOFT_CONF", QH_ALSOFT_CONF, 0);
#if QH_ENGINE_TEST
  // No session bus: D-Bus, which SDL starts, would otherwise launch one by
  // forking this many-threaded process (and the executables the tests start),
  // and under AddressSanitizer the child can hang on the sanitizer's locks.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" QH_TEST_HOME "/no-session-bus", 0);
  // Engine tests run with the validation layer; ctest fails on its errors.
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
#endif
  qh::setLogColours(false);
  testing::InitGoogleMock(&argc, argv);
#if QH_ENGINE_TEST
  // Tests bring the video subsystem down and up again: the display must not
  // be left without clients in between (see DisplayHold).
  const qh::test::DisplayHold displayHold;
#endif
  return RUN_ALL_TESTS();
}
