#include "tests/support/open_handles.h"

#include <windows.h>

#include <cstdint>

namespace qh::test {

std::size_t openFiles() {
  // Windows counts a process's handles but not by kind (and Wine counts none),
  // so they are looked at one by one. Handle values are multiples of 4 given
  // out from the lowest free one: a test process's lie far below 65536.
  std::size_t open = 0;
  for (std::uintptr_t value = 4; value < 65536; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_DISK) ++open;
  }
  return open;
}

}  // namespace qh::test
