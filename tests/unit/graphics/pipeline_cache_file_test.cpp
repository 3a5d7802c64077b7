/*
 * Checks that pipeline cache data survives a round trip through its file format and that a file
 * which does not match is refused. A fixed device identity and some data are written to a memory
 * buffer, which is then read back through a stream, either unchanged or with one thing altered.
 * The header is 48 bytes: magic, UUID, device and vendor IDs, data length, driver version and a
 * hash of the data. The reader must leave its output empty whenever it refuses a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "graphics/vulkan/pipeline_cache.h"

namespace qh {
namespace {

// The UUID bytes run from 0xC0 to 0xCF, so a shifted or shortened copy shows at either end. The
// IDs span several bytes, which makes their byte order visible.
PipelineCacheIdentity identity() {
  PipelineCacheIdentity id;
  for (std::uint32_t i = 0; i < VK_UUID_SIZE; ++i) id.uuid[i] = static_cast<std::uint8_t>(0xC0 + i);
  id.deviceID = 0x1234;
  id.vendorID = 0x10005;
  id.driverVersion = 1;
  return id;
}

// The buffer is exactly header plus data, so the final position check catches a writer that
// produces too few bytes.
std::vector<std::uint8_t> written(const PipelineCacheIdentity& id,
                                  const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file(kPipelineCacheHeaderSize + data.size());
  MemoryWriter writer(file.data(), static_cast<std::int64_t>(file.size()));
  EXPECT_TRUE(writePipelineCacheFile(writer, id, data.data(), data.size()));
  EXPECT_EQ(writer.tell(), static_cast<std::int64_t>(file.size()));
  return file;
}

bool readsBack(const std::vector<std::uint8_t>& file, const PipelineCacheIdentity& id,
               PipelineCacheData& data) {
  StreamPtr stream = openBuffer(file.data(), static_cast<std::int64_t>(file.size()), false);
  return readPipelineCacheFile(*stream, id, data);
}

// Reads a little-endian value on a host of either byte order by starting at the highest byte: 6
// followed by seven zero bytes gives 6.
std::uint64_t u64At(const std::vector<std::uint8_t>& file, std::size_t offset) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | file[offset + i];
  return value;
}

TEST(PipelineCacheFile, Fnv1a) {
  const std::uint8_t a = 'a';
  EXPECT_EQ(fnv1a64(&a, 1), 0xaf63dc4c8601ec8cull);
  // With no bytes the hash is the FNV offset basis, and the null pointer is not read.
  EXPECT_EQ(fnv1a64(nullptr, 0), 0xcbf29ce484222325ull);
}

TEST(PipelineCacheFile, RoundTripAndLayout) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 250, 0, 7};
  const std::vector<std::uint8_t> file = written(identity(), data);
  // 48 header bytes plus 6 data bytes. The offsets below pin the layout, since moving a field
  // would make existing files unreadable.
  ASSERT_EQ(file.size(), 54u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "QHVC");
  EXPECT_EQ(file[4], 0xC0);
  EXPECT_EQ(file[19], 0xCF);
  EXPECT_EQ(file[20], 0x34);  // deviceID, little-endian
  EXPECT_EQ(file[21], 0x12);
  // 0x10005 is stored as 05 00 01 00, hence the checks at offsets 24 and 26.
  EXPECT_EQ(file[24], 0x05);  // vendorID
  EXPECT_EQ(file[26], 0x01);
  EXPECT_EQ(u64At(file, 28), 6u);
  EXPECT_EQ(file[36], 1);  // driverVersion
  EXPECT_EQ(u64At(file, 40), fnv1a64(data.data(), data.size()));
  PipelineCacheData read;
  ASSERT_TRUE(readsBack(file, identity(), read));
  ASSERT_EQ(read.size, data.size());
  EXPECT_EQ(std::memcmp(read.bytes.get(), data.data(), data.size()), 0);

  // No data: 48 bytes whose hash is the offset basis, accepted.
  const std::vector<std::uint8_t> empty = written(identity(), {});
  ASSERT_EQ(empty.size(), 48u);
  EXPECT_EQ(u64At(empty, 40), 0xcbf29ce484222325ull);
  // Reuses the object that still holds the 6 bytes from above, so the size of 0 shows that a read
  // replaces earlier contents.
  EXPECT_TRUE(readsBack(empty, identity(), read));
  EXPECT_EQ(read.size, 0u);
}

TEST(PipelineCacheFile, EveryMismatchIsRejected) {
  const std::vector<std::uint8_t> data(100, 0x42);
  const std::vector<std::uint8_t> good = written(identity(), data);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    PipelineCacheIdentity id;
  };
  // Each helper copies the 148-byte valid file and alters one thing, so a refusal can be traced to
  // that change.
  auto changed = [&](std::size_t offset, std::uint8_t value) {
    std::vector<std::uint8_t> file = good;
    file[offset] = value;
    return file;
  };
  auto cut = [&](std::size_t size) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(size));
  };
  // Overwrites the length at offsets 28 to 35, lowest byte first, and leaves the stored hash as it
  // was.
  auto withLength = [&](std::uint64_t length) {
    std::vector<std::uint8_t> file = good;
    for (int i = 0; i < 8; ++i) file[28 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return file;
  };
  PipelineCacheIdentity otherUuid = identity(), otherDevice = identity(), otherVendor = identity(),
                        otherDriver = identity();
  // Flips one bit in the last UUID byte, 0xCF to 0xCE, so the comparison has to cover all 16
  // bytes.
  otherUuid.uuid[15] ^= 1;
  otherDevice.deviceID = 0;
  otherVendor.vendorID = 0x8086;
  otherDriver.driverVersion = 2;
  // The two huge lengths probe the arithmetic. 2^63 turns negative as a signed 64-bit value, and
  // 2^64 - 1 plus the 48 header bytes wraps round to 47, so a check on the plain sum would let it
  // through.
  const Case cases[] = {
      {"empty file", {}, identity()},
      {"wrong magic", changed(3, 'D'), identity()},
      {"another device's UUID", good, otherUuid},
      {"another deviceID", good, otherDevice},
      {"another vendorID", good, otherVendor},
      {"another driverVersion", good, otherDriver},
      {"cut in the header", cut(40), identity()},
      {"cut in the data", cut(good.size() - 1), identity()},
      {"a changed data byte", changed(48 + 50, 0x43), identity()},
      {"a changed hash", changed(47, 0), identity()},
      {"a length beyond the file", withLength(101), identity()},
      {"a length of 2^63", withLength(std::uint64_t{1} << 63), identity()},
      {"a length of 2^64 - 1", withLength(~std::uint64_t{0}), identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineCacheData read;
    EXPECT_FALSE(readsBack(c.file, c.id, read));
    // A refused file must leave no size and no buffer behind, even when the header was valid and
    // the fault lay in the data.
    EXPECT_EQ(read.size, 0u);
    EXPECT_EQ(read.bytes, nullptr);
  }
}

}  // namespace
}  // namespace qh
