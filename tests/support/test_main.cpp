// The main of every test executable: a hermetic environment, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "tests/support/display_hold.h"
#include "tests/support/test_child.h"
#include "tests/support/test_environment.h"

#if defined(__SANITIZE_THREAD__)
// OpenAL Soft is not built for ThreadSanitizer: its mixer thread and the
// callers' threads meet through atomics the tool cannot see, so every race it
// reports inside the library is one of those.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }
#endif

int main(int argc, char** argv) {
  using qh::test::setEnvironmentDefault;
  using qh::test::setEnvironmentVariable;
  setEnvironmentVariable("HOME", QH_TEST_HOME);
  setEnvironmentVariable("XDG_DATA_HOME", QH_TEST_HOME "/data");
  setEnvironmentDefault("ALSOFT_CONF", QH_ALSOFT_CONF);
#if QH_ENGINE_TEST
  // No session bus: D-Bus, which SDL starts, would otherwise launch one by
  // forking this many-threaded process (and the executables the tests start),
  // and under AddressSanitizer the child can hang on the sanitizer's locks.
  setEnvironmentDefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=" QH_TEST_HOME "/no-session-bus");
  // Engine tests run with the validation layer; ctest fails on its errors.
  setEnvironmentVariable("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
#endif
  qh::setLogColours(false);
  // A part of a test run in a process of its own (tests/support/test_child.h).
  if (const auto status = qh::test::runRequestedChildAction(argc, argv)) return *status;
  testing::InitGoogleMock(&argc, argv);
#if QH_ENGINE_TEST
  // Tests bring the video subsystem down and up again: the display must not
  // be left without clients in between (see DisplayHold).
  const qh::test::DisplayHold displayHold;
#endif
  return RUN_ALL_TESTS();
}
