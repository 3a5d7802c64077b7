/*
 * Caps file size with SIGXFSZ ignored, so an oversized write fails with an error instead of ending
 * the process.
 */
#include "tests/support/file_size_limit.h"

#include <sys/resource.h>

#include <csignal>

namespace qh::test {

bool limitFileSizeOfThisProcess(std::uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace qh::test
