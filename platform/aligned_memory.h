#pragma once

#include <cstddef>

namespace qh {

// A block of `size` bytes at a multiple of `alignment` (a power of two), or
// null. Freed only with freeAligned: Windows keeps such blocks apart from
// malloc's (_aligned_malloc).
void* allocateAligned(std::size_t size, std::size_t alignment);
void freeAligned(void* block);

}  // namespace qh
