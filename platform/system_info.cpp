#include "platform/system_info.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>

namespace qh {

std::size_t systemPageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

void nameCurrentThread(const char* name) { pthread_setname_np(pthread_self(), name); }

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
