#include "tests/support/test_environment.h"

#include <cstdlib>

namespace qh::test {

// _putenv_s changes the C runtime's copy and the process's own block, which
// SDL and OpenAL Soft read.
void setEnvironmentVariable(const char* name, const char* value) { _putenv_s(name, value); }
void unsetEnvironmentVariable(const char* name) { _putenv_s(name, ""); }
void setEnvironmentDefault(const char* name, const char* value) {
  if (std::getenv(name) == nullptr) _putenv_s(name, value);
}

void leaveNoDisplay() { _putenv_s("SDL_VIDEO_DRIVER", "dummy"); }

}  // namespace qh::test
