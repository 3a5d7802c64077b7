/*
 * Wraps setenv and unsetenv, which change the environment of the whole process.
 */
#include "tests/support/test_environment.h"

#include <cstdlib>

namespace qh::test {

void setEnvironmentVariable(const char* name, const char* value) { setenv(name, value, 1); }
void unsetEnvironmentVariable(const char* name) { unsetenv(name); }
// The final 0 keeps a value that is already set.
void setEnvironmentDefault(const char* name, const char* value) { setenv(name, value, 0); }

void leaveNoDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace qh::test
