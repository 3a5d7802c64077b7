// Mounting an archive while memory runs out: the allocation operators of
// this executable fail the allocation chosen by the test, throwing or not,
// so every allocation a mount makes is made to fail in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/file_sources.h"
#include "core/log.h"
#include "tests/support/open_handles.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

// The replaced operators pair malloc with free throughout; GCC cannot see
// that across inlined library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Allocations left before the one that fails; negative: none fails.
std::atomic<long> allocationsBeforeFailure{-1};

bool failsNow() {
  return allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
         allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}
}  // namespace

void* operator new(std::size_t size) {
  if (failsNow()) throw std::bad_alloc();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failsNow()) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace qh {
namespace {

// Every allocation of a mount failing in turn, from the first on, until a
// mount needs no more: each failed mount says "OOM" and nothing else (not
// "corrupt"), mounts nothing and keeps no file open; a mount that gets by
// without the memory it was refused serves its entries whole.
TEST(ArchiveMountOutOfMemory, EveryFailedAllocationEndsInTheOomLine) {
  test::TempFolder folder;
  const std::string path = (folder.path() / "game-archive-with-a-long-name.qha").string();
  const std::vector<std::uint8_t> small(5, 7), large(40000, 9);  // large: past one read buffer
  ASSERT_EQ(tools::writeArchive(path, {{3, small}, {8, large}}), "");
  clearSources();
  const std::size_t files = test::openFiles();
  // The count sees the archive a mount holds open.
  ASSERT_TRUE(mountSource(path));
  EXPECT_EQ(test::openFiles(), files + 1);
  clearSources();
  ASSERT_EQ(test::openFiles(), files);

  for (long failing = 0;; ++failing) {
    SCOPED_TRACE(failing);
    test::CapturedOutput output;
    const std::size_t before = test::openFiles();  // the capture's own among them
    allocationsBeforeFailure = failing;
    const bool mounted = mountSource(path);
    const bool refusedOne = allocationsBeforeFailure.exchange(-1) < 0;
    const std::string said = output.text();
    if (mounted) {
      EXPECT_EQ(said, "");
      std::vector<std::uint8_t> bytes(large.size());
      StreamPtr entry = openFile("8");
      ASSERT_FALSE(isNullStream(entry));
      EXPECT_EQ(entry->read(bytes.data(), bytes.size()), large.size());
      EXPECT_EQ(bytes, large);
    } else {
      EXPECT_TRUE(refusedOne);
      EXPECT_EQ(said, "ERROR: OOM\n");
      EXPECT_TRUE(isNullStream(openFile("3")));
    }
    clearSources();
    EXPECT_EQ(test::openFiles(), before);
    rotateLogRepeats(), rotateLogRepeats();  // the same line again next time
    if (!refusedOne) break;                  // the mount made fewer allocations than `failing`
    ASSERT_LT(failing, 10000);
  }
}

}  // namespace
}  // namespace qh
