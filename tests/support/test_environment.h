#pragma once

// The test process's environment variables, set and unset the same way on
// every system (the C library's and the system's own view of them agree).

namespace qh::test {

void setEnvironmentVariable(const char* name, const char* value);
void unsetEnvironmentVariable(const char* name);
// Sets `name` only when it is not set already.
void setEnvironmentDefault(const char* name, const char* value);

}  // namespace qh::test
