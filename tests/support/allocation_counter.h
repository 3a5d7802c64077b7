#pragma once

// Include in exactly one file of a test or benchmark executable. Replaces the
// global allocation operators with ones that count every heap allocation
// (`heapAllocations`, for benchmarks that must not allocate) and, while
// `countingAllocations` is set, record the largest single allocation and the
// sum of all of them, so that a count or length read from a corrupt entry
// cannot claim memory unnoticed.

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free throughout; GCC cannot see
// that across inlined library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qh::test {
inline std::atomic<bool> countingAllocations{false};
inline std::atomic<std::size_t> largestAllocation{0};
inline std::atomic<std::size_t> allocatedBytes{0};
inline std::atomic<long> heapAllocations{0};
}  // namespace qh::test

void* operator new(std::size_t size) {
  qh::test::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (qh::test::countingAllocations) {
    qh::test::allocatedBytes += size;
    if (size > qh::test::largestAllocation) qh::test::largestAllocation = size;
  }
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
