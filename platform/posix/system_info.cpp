#include "platform/system_info.h"

#include <malloc.h>
#include <unistd.h>

namespace qh {

std::size_t systemPageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

void keepFreedMemoryForReuse() {
  // Up to 64 MiB of free memory stays mapped. Setting the trim threshold
  // also stops glibc raising the mapping threshold as blocks are freed, so
  // it is raised here once, to the largest glibc accepts: a block below it
  // comes from the heap and is reused, where a block mapped on its own is
  // unmapped at free and faults every page in again when taken next.
  constexpr int kKeptBytes = 64 << 20;
  constexpr int kOwnMappingBytes = 32 << 20;
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

}  // namespace qh
