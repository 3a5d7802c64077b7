#include "platform/system_info.h"

#include <windows.h>

namespace qh {

std::size_t systemPageSize() {
  SYSTEM_INFO information{};
  GetSystemInfo(&information);
  return information.dwPageSize;
}

// The system's heap keeps freed blocks for reuse by itself.
void keepFreedMemoryForReuse() {}

}  // namespace qh
