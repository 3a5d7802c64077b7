/*
 * Reads the calling thread's minor faults through getrusage, -1 on failure.
 */
#include "tests/support/page_faults.h"

#include <sys/resource.h>

namespace qh::test {

long pageFaultsSoFar() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_minflt;
}

}  // namespace qh::test
