#pragma once

// Counts heap allocations through the replaceable global operator new. A
// benchmark that includes this header (in one translation unit) replaces it
// for its whole program.

#include <atomic>
#include <cstdlib>
#include <new>

namespace qh::bench {
inline std::atomic<long> heapAllocations{0};
}  // namespace qh::bench

// GCC pairs the inlined replacements with malloc and free and flags them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  qh::bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
