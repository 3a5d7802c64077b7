/*
 * Puts the stream kinds through one interface and pins down where they differ: memory, archive
 * entries, files and the null stream. BehaviourTable runs a list of operations on each and checks
 * the result, the position and the failed flag after every step. The other tests cover file
 * contents, late write errors, a shortened archive and who frees a buffer. Mounted sources outlive
 * a single test, so the fixture clears them.
 */
#include "core/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/file_sources.h"
#include "core/file_streams.h"
#include "tests/support/hand_archive.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

namespace qh {
namespace {

using test::TempFolder;

enum class Op { Read, Write, Seek, SeekRelative, ComputeSize };

// One operation and the state expected after it. `failed` is the flag as it then stands, so it may
// still be set from an earlier step.
struct Step {
  Op op;
  std::int64_t argument;
  std::int64_t result;  // bytes for Read and Write, the size for ComputeSize; else unchecked
  std::int64_t tell;
  bool failed;
};

struct StreamCase {
  const char* name;
  // Gets the folder because the file and archive kinds must first create what they open.
  std::function<StreamPtr(const TempFolder&)> make;
  std::vector<Step> steps;
};

// Each byte equals its own offset.
const std::uint8_t kTenBytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be opened right after the call.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Entry 7 of size 100, mounted from a fresh archive.
StreamPtr archiveEntryOf100(const TempFolder& folder) {
  const auto entry = test::patternBytes(100, 1);
  const std::string path = (folder.path() / "a.qha").string();
  // writeArchive returns an empty string on success. EXPECT is used because gtest allows ASSERT
  // only in functions that return void.
  EXPECT_EQ(tools::writeArchive(path, {{7, entry}}), "");
  EXPECT_TRUE(mountSource(path));
  // The entry number, written in decimal, is the name to open.
  return openFile("7");
}

class StreamKinds : public testing::Test {
 protected:
  // Runs before folder_ is destroyed, so the sources are unmounted before their files are removed.
  void TearDown() override { clearSources(); }
  TempFolder folder_;
};

TEST_F(StreamKinds, BehaviourTable) {
  // Static, so the lambda that makes the writer can name it without capturing it.
  static std::uint8_t writerBlock[4];
  // The kinds treat bad positions differently. The memory reader stops a seek to 11 at 10 and
  // fails, while the archive entry stops at 100 without failing; both turn negative targets into
  // 0. The file reader accepts a seek to 20, after which a read gives 0 bytes and tell() returns
  // to 10, and it fails on a negative seek without moving. A later good seek clears the flag on
  // readers, but not on the memory writer. The INT64 steps check that adding the offset to the
  // position does not wrap around.
  const std::vector<StreamCase> cases = {
      {"memory reader of size 10",
       [](const TempFolder&) { return openBuffer(kTenBytes, 10, false); },
       {{Op::Seek, 8, -1, 8, false},
        {Op::Read, 4, 2, 10, true},
        {Op::Seek, 3, -1, 3, false},
        {Op::Seek, 11, -1, 10, true},
        {Op::Seek, -4, -1, 0, false},
        {Op::SeekRelative, 5, -1, 5, false},
        {Op::SeekRelative, INT64_MAX, -1, 10, true},
        {Op::SeekRelative, INT64_MIN, -1, 0, false},
        {Op::Write, 3, 0, 0, false},
        {Op::ComputeSize, 0, 10, 0, false}}},
      {"archive entry of size 100",
       archiveEntryOf100,
       {{Op::Seek, -5, -1, 0, false},
        {Op::Seek, 500, -1, 100, false},
        {Op::SeekRelative, -1000, -1, 0, false},
        {Op::SeekRelative, 1000, -1, 100, false},
        {Op::Seek, 95, -1, 95, false},
        {Op::Read, 10, 5, 100, true},
        {Op::Seek, 0, -1, 0, false},
        {Op::Write, 1, 0, 0, false},
        {Op::ComputeSize, 0, 100, 0, false}}},
      {"file reader of size 10",
       [](const TempFolder& folder) {
         writeFile(folder.path() / "ten", {kTenBytes, kTenBytes + 10});
         return openFileReader((folder.path() / "ten").string(), "ten");
       },
       {{Op::Seek, 4, -1, 4, false},
        {Op::ComputeSize, 0, 10, 4, false},
        {Op::Read, 20, 6, 10, true},
        {Op::Seek, 20, -1, 20, false},
        {Op::Read, 1, 0, 10, true},
        {Op::SeekRelative, -3, -1, 7, false},
        {Op::Read, 3, 3, 10, false},
        {Op::Seek, -1, -1, 10, true},
        {Op::Write, 2, 0, 10, true}}},
      {"null stream",
       [](const TempFolder&) { return nullStreamPtr(); },
       {{Op::Read, 5, 0, 0, false},
        {Op::Write, 5, 0, 0, false},
        {Op::Seek, 3, -1, 0, false},
        {Op::SeekRelative, 3, -1, 0, false},
        {Op::ComputeSize, 0, 0, 0, false}}},
      {"memory writer of capacity 4",
       [](const TempFolder&) { return StreamPtr(new MemoryWriter(writerBlock, 4)); },
       {{Op::Write, 3, 3, 3, false},
        {Op::Write, 3, 1, 4, true},
        {Op::Seek, 0, -1, 0, true},  // the overflow is not forgotten
        {Op::Read, 2, 0, 0, true}}},
  };
  // Serves as target for reads and as source for writes; the largest step moves 20 bytes.
  std::uint8_t scratch[64] = {};
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearSources();
    StreamPtr stream = c.make(folder_);
    ASSERT_TRUE(stream);
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      // Seeks produce no result, so their steps expect -1 and the comparison below is skipped for
      // them.
      std::int64_t result = -1;
      switch (step.op) {
        case Op::Read:
          result = static_cast<std::int64_t>(stream->read(scratch, step.argument));
          break;
        case Op::Write:
          result = static_cast<std::int64_t>(stream->write(scratch, step.argument));
          break;
        case Op::Seek: stream->seek(step.argument); break;
        case Op::SeekRelative: stream->seekRelative(step.argument); break;
        case Op::ComputeSize: result = stream->size(); break;
      }
      if (step.result >= 0) {
        EXPECT_EQ(result, step.result);
      }
      EXPECT_EQ(stream->tell(), step.tell);
      EXPECT_EQ(stream->failed(), step.failed);
    }
  }
}

TEST_F(StreamKinds, FileReaderReadsBytesAndRefusesFolders) {
  writeFile(folder_.path() / "ten", {kTenBytes, kTenBytes + 10});
  StreamPtr reader = openFileReader((folder_.path() / "ten").string(), "ten");
  // The path is the first argument of openFileReader and the name is the second.
  EXPECT_EQ(reader->name(), "ten");
  EXPECT_EQ(reader->path(), (folder_.path() / "ten").string());
  std::uint8_t bytes[10];
  ASSERT_EQ(reader->read(bytes, 10), 10u);
  EXPECT_EQ(std::memcmp(bytes, kTenBytes, 10), 0);
  // A folder or a missing file yields the null stream, not an empty pointer, so the result can
  // still be called.
  EXPECT_TRUE(isNullStream(openFileReader(folder_.path().string(), "folder")));
  EXPECT_TRUE(isNullStream(openFileReader((folder_.path() / "missing").string(), "missing")));
}

// The first six bytes go from "abcdef" to "abcXYf" by stepping back from 6 to 3, and to "aZcXYf"
// by the write at 1. The large block starts at 6, and going back to 1 must neither cut it off nor
// shift it.
TEST_F(StreamKinds, FileWriterRewritesInPlaceAndReportsOnClose) {
  const std::string path = (folder_.path() / "out").string();
  StreamPtr writer = openFileWriter(path, "out");
  ASSERT_FALSE(isNullStream(writer));
  const auto big = test::patternBytes(200000, 2);
  EXPECT_EQ(writer->write("abcdef", 6), 6u);
  writer->seekRelative(-3);
  EXPECT_EQ(writer->write("XY", 2), 2u);
  EXPECT_EQ(writer->tell(), 5);
  writer->seek(6);
  EXPECT_EQ(writer->write(big.data(), big.size()), big.size());
  writer->seek(1);
  EXPECT_EQ(writer->write("Z", 1), 1u);
  EXPECT_FALSE(writer->failed());
  EXPECT_TRUE(writer->close());
  // The count returned by write() does not tell whether the bytes were stored; failed() and
  // close() do.
  EXPECT_EQ(writer->write("late", 4), 4u);  // counts as asked, but fails
  EXPECT_TRUE(writer->failed());

  std::vector<std::uint8_t> expected = {'a', 'Z', 'c', 'X', 'Y', 'f'};
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(test::readFileBytes(path), expected);
}

TEST_F(StreamKinds, FileWriterOnFullDeviceReturnsCountsButCloseFails) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the lines below are compiled but not run.
  GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
  StreamPtr writer = openFileWriter("/dev/full", "full");
  ASSERT_FALSE(isNullStream(writer));
  EXPECT_EQ(writer->write("abc", 3), 3u);
  const auto big = test::patternBytes(100000, 3);
  EXPECT_EQ(writer->write(big.data(), big.size()), big.size());
  // The large block has reached the device by now, so the error is visible before close(), even
  // though both writes returned full counts.
  EXPECT_TRUE(writer->failed());
  EXPECT_FALSE(writer->close());
}

// Three bytes are few enough to be held back until close(), so a caller who ignores its result
// would take this file for written.
TEST_F(StreamKinds, SmallLastWriteFailsOnlyAtClose) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
  StreamPtr writer = openFileWriter("/dev/full", "full");
  EXPECT_EQ(writer->write("abc", 3), 3u);
  EXPECT_FALSE(writer->close());
}

TEST_F(StreamKinds, ArchiveCutAfterMountingGivesShortReadWithFailed) {
  const auto entry = test::patternBytes(5000, 4);
  const std::filesystem::path path = folder_.path() / "cut.qha";
  ASSERT_EQ(tools::writeArchive(path.string(), {{9, entry}}), "");
  ASSERT_TRUE(mountSource(path.string()));
  // The entry's data lies at the end of the archive, so cutting 1000 bytes leaves 4000 of its
  // 5000. The size still reads 5000 below, and only the read reveals the loss.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1000);
  StreamPtr stream = openFile("9");
  ASSERT_EQ(stream->size(), 5000);
  std::vector<std::uint8_t> bytes(5000);
  EXPECT_EQ(stream->read(bytes.data(), bytes.size()), 4000u);
  EXPECT_TRUE(stream->failed());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4000, entry.begin()));
}

TEST_F(StreamKinds, OwnedBufferIsFreedWithTheReader) {
  // Passing true hands the array to the reader, so it must not be deleted here.
  auto* block = new std::uint8_t[3]{1, 2, 3};
  StreamPtr reader = openBuffer(block, 3, true);
  std::uint8_t out[3];
  EXPECT_EQ(reader->read(out, 3), 3u);
  reader.reset();  // AddressSanitizer reports a leak otherwise
  StreamPtr null = nullStreamPtr();
  null.reset();  // never deleted
  // The null stream is one shared object. It must still answer after a StreamPtr to it has been
  // reset.
  EXPECT_FALSE(nullStream().failed());
}

}  // namespace
}  // namespace qh
