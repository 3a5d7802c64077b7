#include "tests/support/page_faults.h"

// windows.h before psapi.h, which uses its types.
#include <windows.h>

#include <psapi.h>

namespace qh::test {

long pageFaultsSoFar() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PageFaultCount);
}

}  // namespace qh::test
