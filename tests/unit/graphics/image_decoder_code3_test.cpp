// A compressed image entry whose compressed part cannot be given a buffer
// fails with code 3. Under AddressSanitizer allocations above 64 MiB return
// null here, so an entry just above that size stands for one the machine
// cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=64:allocator_may_return_null=1";
}
#endif

namespace qh {
namespace {

class NoPixels final : public ImageDestination {
 public:
  std::uint8_t* prepare(std::uint32_t, std::uint32_t) override { return nullptr; }
};

TEST(ImageDecoderCode3, CompressedPartWithoutABufferFails) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the AddressSanitizer build's allocation limit";
#endif
  test::TempFolder folder;
  clearSources();
  ASSERT_TRUE(mountSource(folder.path().string()));
  {
    // k = 1, D = 16; then 65 MiB of compressed data.
    std::ofstream out(folder.path() / "big", std::ios::binary);
    out.put(static_cast<char>(0x82)).put(16);
  }
  std::filesystem::resize_file(folder.path() / "big", 2 + (std::uint64_t{65} << 20));
  NoPixels destination;
  EXPECT_EQ(decodeImageEntry(openFile("big"), 16384, destination), 3);
  clearSources();
}

}  // namespace
}  // namespace qh
