/*
 * Blocks from _aligned_malloc must go back through _aligned_free, not free; a size of zero takes
 * one byte.
 */
#include "platform/aligned_memory.h"

#include <malloc.h>

namespace qh {

void* allocateAligned(std::size_t size, std::size_t alignment) {
  return _aligned_malloc(size == 0 ? 1 : size, alignment);
}

void freeAligned(void* block) { _aligned_free(block); }

}  // namespace qh
