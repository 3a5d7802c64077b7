#pragma once

// The test process's environment variables, set and unset the same way on
// every system (the C library's and the system's own view of them agree).

namespace qh::test {

void setEnvironmentVariable(const char* name, const char* value);
void unsetEnvironmentVariable(const char* name);
// Sets `name` only when it is not set already.
void setEnvironmentDefault(const char* name, const char* value);

// From now on SDL finds no display for this process and the programs it
// starts, so it shows neither windows nor message boxes: on Linux no X or
// Wayland display is named; Windows always has its desktop, and SDL's dummy
// video driver stands for none.
void leaveNoDisplay();

}  // namespace qh::test
