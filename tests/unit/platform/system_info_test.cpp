// The allocator setting for the software renderer's per-frame blocks: large
// blocks taken, filled and freed again and again fault their pages in once,
// not on every round.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system_info.h"
#include "tests/support/page_faults.h"

namespace qh {
namespace {

// Takes a block of `size` bytes, touches each of its pages and frees it.
void touchBlock(std::size_t size, std::size_t page) {
  auto* block = static_cast<volatile char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  for (std::size_t at = 0; at < size; at += page) block[at] = 1;
  std::free(const_cast<char*>(block));
}

TEST(KeepFreedMemoryForReuse, LargeBlocksFreedAndTakenAgainFaultInOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators ignore the setting";
#endif
  keepFreedMemoryForReuse();
  const std::size_t page = systemPageSize();
  ASSERT_GT(page, 0u);
  for (const std::size_t size : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20,
                                 std::size_t{16} << 20}) {
    SCOPED_TRACE(size);
    [[maybe_unused]] const long first = test::pageFaultsSoFar();
    ASSERT_NO_FATAL_FAILURE(touchBlock(size, page));  // the first one faults in
    const long before = test::pageFaultsSoFar();
#ifdef _WIN32
    if (first < 0 || before == first)
      GTEST_SKIP() << "the system counts no page faults here (Wine keeps no count)";
#endif
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) ASSERT_NO_FATAL_FAILURE(touchBlock(size, page));
    // A block mapped and unmapped each round faults in every page each time.
    const long pages = static_cast<long>(size / page);
    EXPECT_LT(test::pageFaultsSoFar() - before, pages)
        << "of " << pages * kRounds << " page touches";
  }
}

}  // namespace
}  // namespace qh
