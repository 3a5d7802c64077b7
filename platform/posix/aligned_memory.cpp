#include "platform/aligned_memory.h"

#include <cstdlib>

namespace qh {

void* allocateAligned(std::size_t size, std::size_t alignment) {
  // posix_memalign takes multiples of a pointer's size only.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

void freeAligned(void* block) { std::free(block); }

}  // namespace qh
