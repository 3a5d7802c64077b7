// The one translation unit that compiles the Vulkan Memory Allocator.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "graphics/vulkan/gpu_memory_leaks.h"

namespace qh {
namespace {

std::atomic<int> unfreedReports{0};

void reportUnfreed(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  unfreedReports.fetch_add(1);
  logError(std::string("GPU memory: ") + text);
}

}  // namespace

int gpuMemoryLeakReports() { return unfreedReports.load(); }

}  // namespace qh

// Unfreed allocations at vmaDestroyAllocator are logged and counted, in
// every build type, instead of asserting in debug builds only.
#define VMA_LEAK_LOG_FORMAT(format, ...) ::qh::reportUnfreed(format, __VA_ARGS__)
#define VMA_ASSERT_LEAK(expr)                      \
  do {                                             \
    if (!(expr)) ::qh::reportUnfreed("%s", #expr); \
  } while (false)

#include <volk.h>

#define VMA_IMPLEMENTATION
#include <vk_mem_alloc.h>
