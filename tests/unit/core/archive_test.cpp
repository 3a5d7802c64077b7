/*
 * Checks that archives and folders mount as sources and that their entries can then be found and
 * read back byte for byte. Archives come from two independent writers: HandArchive, which lays out
 * records and data step by step and can be cut short, and tools::writeArchive, which packs a list
 * of entries. Comparing their bytes pins the format, while reading through mountSource and
 * readEntry exercises lookup, offsets and descrambling together. Mounted sources are shared by the
 * whole process, so the fixture clears them around each test, and a test that reuses entry numbers
 * between rounds has to clear them itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/archive_format.h"
#include "core/file_sources.h"
#include "core/file_streams.h"
#include "core/log.h"
#include "platform/executable_path.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/hand_archive.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

namespace qh {
namespace {

using test::HandArchive;
using test::patternBytes;
using Bytes = std::vector<std::uint8_t>;

// The whole entry, or nullopt when no source has it.
std::optional<Bytes> readEntry(const std::string& name) {
  // An empty vector stands both for a zero-length entry and for a short or failed read, so a read
  // error shows as a mismatch against nonempty contents.
  StreamPtr stream = openFile(name);
  if (isNullStream(stream)) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(stream->size()));
  if (stream->read(bytes.data(), bytes.size()) != bytes.size() || stream->failed()) return Bytes{};
  return bytes;
}

Bytes textBytes(const std::string& text) { return {text.begin(), text.end()}; }

class Archives : public testing::Test {
 protected:
  void SetUp() override { clearSources(); }
  void TearDown() override { clearSources(); }

  // In the engine's form: "/" between names on every system.
  std::string pathOf(const std::string& name) const {
    // Tests compare this string with logged errors and with a stream's path(), so the separators
    // must not depend on the platform.
    return (folder_.path() / name).generic_string();
  }
  // A length below the archive's size leaves a file cut off at that byte; the default SIZE_MAX
  // keeps it whole.
  std::string write(const std::string& name, const HandArchive& archive,
                    std::size_t length = SIZE_MAX) const {
    archive.writeTo(pathOf(name), length);
    return pathOf(name);
  }
  // writeArchive reports failure as text, so an empty string means success. The check is not
  // fatal: after a failure the path is still returned and the test goes on.
  std::string pack(const std::string& name, const std::vector<tools::PackEntry>& entries) const {
    EXPECT_EQ(tools::writeArchive(pathOf(name), entries), "");
    return pathOf(name);
  }
  // A folder source mounted first, so that every case can check that an
  // earlier source keeps serving after a refused mount.
  void mountEarlierSource() {
    // The ASSERT below returns from this helper, not from the calling test, which carries on after
    // a failed mount.
    std::filesystem::create_directories(folder_.path() / "loose");
    std::ofstream(folder_.path() / "loose" / "earlier") << "still here";
    ASSERT_TRUE(mountSource(pathOf("loose")));
  }

  // Destroyed after TearDown has run, so no source is still mounted on the folder when it goes
  // away.
  test::TempFolder folder_;
};

TEST_F(Archives, HandAssembledGoldenMountsAndEqualsThePackerOutput) {
  const Bytes odd = textBytes("odd entry");
  const Bytes big = patternBytes(41000, 7);  // over 40960: a gap byte follows
  const Bytes even = textBytes("even");
  HandArchive hand(3);
  // Records and data blocks must be added in the same order. A record carries a number and a size
  // but no offset, so an entry's position follows from the sizes before it plus any gap bytes.
  hand.record(12, even.size()).record(4001, big.size()).record(8000000000000000001ull, odd.size());
  hand.data(even).data(big).data(odd);
  const std::string handPath = write("hand.qha", hand);

  test::CapturedOutput output;
  ASSERT_TRUE(mountSource(handPath));
  EXPECT_EQ(readEntry("12"), even);
  EXPECT_EQ(readEntry("4001"), big);
  EXPECT_EQ(readEntry("8000000000000000001"), odd);
  EXPECT_EQ(output.text(), "");

  // The entries are handed over out of order on purpose: equal bytes show that the packer sorts
  // them by number, 12, 4001, then the large one.
  const std::string packed =
      pack("packed.qha", {{8000000000000000001ull, odd}, {12, even}, {4001, big}});
  EXPECT_EQ(test::readFileBytes(packed), hand.bytes());
  // The data on disk is scrambled.
  const Bytes onDisk = test::readFileBytes(handPath);
  // Entry 12 comes first in the data, so it is found by counting back from the end: 9 bytes of the
  // odd entry, 1 gap byte, 41000 of the big one and 4 of its own, 41014 in all.
  EXPECT_FALSE(std::equal(even.begin(), even.end(),
                          onDisk.end() - odd.size() - 1 - big.size() - even.size()));
}

TEST_F(Archives, EmptyArchiveMounts) {
  // A count of zero is a valid index: the mount succeeds and simply adds no names.
  ASSERT_TRUE(mountSource(write("empty.qha", HandArchive(0))));
  EXPECT_FALSE(readEntry("1"));
  EXPECT_TRUE(listMountedArchiveEntries().empty());
}

TEST_F(Archives, CorruptArchivesAreRefusedAndEarlierSourcesKeepServing) {
  const Bytes five = textBytes("fives");
  struct Case {
    const char* name;
    HandArchive archive;
    std::size_t length = SIZE_MAX;
  };
  std::vector<Case> cases;
  cases.push_back({"count 65536", HandArchive(65536)});
  cases.push_back({"shorter than the count's offset", HandArchive(0), 100});
  cases.push_back({"count cut", HandArchive(0), 720});
  cases.push_back({"gap after the count cut", HandArchive(0), 750});
  cases.push_back(
      {"fewer records than counted", std::move(HandArchive(2).record(3, 5).data(five))});
  cases.push_back(
      {"size field of 9 bytes, odd", std::move(HandArchive(1).record(3, 5, 9).data(five))});
  cases.push_back(
      {"size field of 9 bytes, even", std::move(HandArchive(1).record(4, 5, 9).data(five))});
  cases.push_back({"size field of 0 bytes: the mask itself is the size",
                   std::move(HandArchive(1).record(3, archive::kOddSizeMask, 0).data(five))});
  // Five data bytes exist, so a size of 6 overshoots by one. In the next case the first entry
  // takes all five and a one-byte entry at offset 5 has nothing left.
  cases.push_back({"entry past the end", std::move(HandArchive(1).record(3, 6).data(five))});
  cases.push_back({"second entry past the end",
                   std::move(HandArchive(2).record(3, 5).record(5, 1).data(five))});
  // Twice 2^63 wraps to 0 in 64 bits, which would put the third entry back at offset 0, where its
  // 5 bytes do fit. Checking just the last entry's end would therefore accept this archive.
  cases.push_back({"offsets overflow", std::move(HandArchive(3)
                                                     .record(3, std::uint64_t{1} << 63)
                                                     .record(5, std::uint64_t{1} << 63)
                                                     .record(7, 5)
                                                     .data(five))});
  // The size is 2^64 - 3, so adding it to an offset of 3 or more wraps to a small number. A bounds
  // check that adds before comparing would let it through.
  cases.push_back(
      {"size near 2^64", std::move(HandArchive(1).record(4, ~std::uint64_t{0} - 2).data(five))});

  mountEarlierSource();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, which makes the expected error line identical from case
    // to case.
    const std::string path = write("bad.qha", c.archive, c.length);
    test::CapturedOutput output;
    EXPECT_FALSE(mountSource(path));
    EXPECT_EQ(output.text(), "ERROR: " + path + " corrupt\n");
    EXPECT_EQ(readEntry("earlier"), textBytes("still here"));
    // A refused mount must leave no entries behind. Cases that use number 4 instead of 3 are
    // covered by the entry list below.
    EXPECT_FALSE(readEntry("3"));
    EXPECT_TRUE(listMountedArchiveEntries().empty());
    rotateLogRepeats(), rotateLogRepeats();  // the same line again next case
  }
}

TEST_F(Archives, IndexCutAtEveryLengthIsCorrupt) {
  const Bytes a = patternBytes(300, 1), b = patternBytes(41000, 2), c = patternBytes(10, 3);
  HandArchive archive(3);
  archive.record(2, a.size()).record(9, b.size()).record(15, c.size()).data(a).data(b).data(c);
  const std::size_t full = archive.bytes().size();
  // Taking the data off the end, 10 bytes of c, 1 gap byte, 41000 of b and 300 of a, leaves the
  // length of everything before the data.
  const std::size_t dataStart = full - a.size() - b.size() - 1 - c.size();
  std::vector<std::size_t> lengths;
  // The last length, dataStart itself, keeps the index complete but drops the data, so parsing the
  // index without comparing sizes to the file would not be enough to refuse it.
  for (std::size_t length = 0; length <= dataStart; ++length) lengths.push_back(length);
  // Each of these cuts one byte from a different entry: dataStart + 299 from a, full - 12 from b,
  // since the gap byte and the 10 bytes of c follow it, and full - 1 from c.
  for (std::size_t length : {dataStart + 299, full - 12, full - 1}) lengths.push_back(length);

  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string path = write("cut.qha", archive, length);
    test::CapturedOutput output;
    EXPECT_FALSE(mountSource(path));
    EXPECT_EQ(output.text(), "ERROR: " + path + " corrupt\n");
    rotateLogRepeats(), rotateLogRepeats();
  }
  // The gap byte after the last entry may be missing.
  HandArchive lastBig(1);
  // Dropping the final byte removes the gap alone; the 41000 bytes of entry 9 are still complete.
  lastBig.record(9, b.size()).data(b);
  ASSERT_TRUE(mountSource(write("nogap.qha", lastBig, lastBig.bytes().size() - 1)));
  EXPECT_EQ(readEntry("9"), b);
}

TEST_F(Archives, EveryFillerCombinationStaysInStep) {
  using namespace archive;
  // Numbers covering each filler test both ways, on the odd and the even branch.
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n = 1; n <= 400; ++n) numbers.push_back(n);
  for (std::uint64_t n : {0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 12345678901234567ull})
    numbers.push_back(n);
  int seen[5][2][2] = {};  // test, odd, holds
  const FillerTest tests[5] = {kFillerAfterNumber, kFillerSecond, kFillerOddBranch,
                               kFillerEvenBranch, kFillerRecordEnd};
  for (std::uint64_t n : numbers)
    for (int t = 0; t < 5; ++t) ++seen[t][n & 1][tests[t].holds(n)];
  // Guards the sample itself: each filler test must have come out both true and false, or the
  // round trip below would miss a case. The odd-branch test is checked for odd numbers only and
  // the even-branch test for even ones.
  for (int t = 0; t < 5; ++t)
    for (int odd = 0; odd < 2; ++odd)
      if ((t != 2 || odd) && (t != 3 || !odd)) {
        EXPECT_GT(seen[t][odd][0], 0) << t;
        EXPECT_GT(seen[t][odd][1], 0) << t;
      }

  std::vector<Bytes> contents;
  std::vector<tools::PackEntry> entries;
  // Lengths run from 0 to 999 and change from entry to entry; the first one, number 1, is empty.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    contents.push_back(patternBytes(i * 37 % 1000, i));
  for (std::size_t i = 0; i < numbers.size(); ++i) entries.push_back({numbers[i], contents[i]});
  // With all 403 numbers in one index, a filler skipped or read wrongly would shift the records
  // after it and show up in their contents.
  ASSERT_TRUE(mountSource(pack("fillers.qha", entries)));
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(readEntry(std::to_string(numbers[i])), contents[i]) << numbers[i];
  EXPECT_EQ(listMountedArchiveEntries().size(), numbers.size());
}

TEST_F(Archives, GapByteFollowsOnlyEntriesOver40960Bytes) {
  for (std::size_t size : {std::size_t{40960}, std::size_t{40961}}) {
    SCOPED_TRACE(size);
    // The first source mounted wins, so without this the second round would read entries 1 and 2
    // from the first round's archive.
    clearSources();
    const Bytes first = patternBytes(size, 11), second = textBytes("next");
    HandArchive archive(2);
    // The second entry reveals the gap: it starts at 40960 after the smaller entry, but at 40962
    // after the larger one, 40961 bytes plus the gap byte.
    archive.record(1, first.size()).record(2, second.size()).data(first).data(second);
    const std::string path = write("gap" + std::to_string(size) + ".qha", archive);
    const auto packed = pack("packed.qha", {{1, first}, {2, second}});
    EXPECT_EQ(test::readFileBytes(packed), archive.bytes());
    ASSERT_TRUE(mountSource(path));
    EXPECT_EQ(readEntry("1"), first);
    EXPECT_EQ(readEntry("2"), second);
  }
}

TEST_F(Archives, LaterRecordOfANumberWinsAndOffsetsStillAdvance) {
  HandArchive archive(3);
  // Entry 6 starts at 3 + 4 = 7. If the replaced record of entry 5 were left out of the sum, it
  // would start at 4, inside "bbbb".
  archive.record(5, 3).record(5, 4).record(6, 2).data("aaa").data("bbbb").data("cc");
  ASSERT_TRUE(mountSource(write("twice.qha", archive)));
  EXPECT_EQ(readEntry("5"), textBytes("bbbb"));
  EXPECT_EQ(readEntry("6"), textBytes("cc"));
}

TEST_F(Archives, FirstMountedWinsAndFoldersServeRegularFilesOnly) {
  ASSERT_TRUE(mountSource(pack("first.qha", {{77, textBytes("first")}})));
  ASSERT_TRUE(
      mountSource(pack("second.qha", {{77, textBytes("second")}, {78, textBytes("only")}})));
  std::filesystem::create_directories(folder_.path() / "one" / "Quillhaven.ini");  // a folder
  std::filesystem::create_directories(folder_.path() / "two");
  std::ofstream(folder_.path() / "two" / "Quillhaven.ini") << "[project]";
  // One folder is mounted with a trailing slash and the other without; both forms must be
  // accepted.
  ASSERT_TRUE(mountSource(pathOf("one") + "/"));
  ASSERT_TRUE(mountSource(pathOf("two")));
  EXPECT_EQ(readEntry("77"), textBytes("first"));
  EXPECT_EQ(readEntry("78"), textBytes("only"));
  EXPECT_EQ(readEntry("Quillhaven.ini"), textBytes("[project]"));
  StreamPtr stream = openFile("Quillhaven.ini");
  EXPECT_EQ(stream->name(), "Quillhaven.ini");
  EXPECT_EQ(stream->path(), pathOf("two") + "/Quillhaven.ini");
}

TEST_F(Archives, NamesThatAreNoEntryNumbersAreNeverFoundSilently) {
  ASSERT_TRUE(mountSource(
      pack("names.qha", {{123, textBytes("x")}, {18446744073709551615ull, textBytes("max")}})));
  test::CapturedOutput output;
  // A lenient parser would take "0123" for 123, which exists, and 18446744073709551616 is 2^64,
  // one past the largest number. "124" is well formed but not in the archive.
  for (const char* name : {"", "0", "0123", "12a", "Quillhaven.ini", "18446744073709551616", "124"})
    EXPECT_FALSE(readEntry(name)) << name;
  EXPECT_EQ(readEntry("123"), textBytes("x"));
  EXPECT_EQ(readEntry("18446744073709551615"), textBytes("max"));
  // Unlike a corrupt archive, a missing one is refused without an error line.
  EXPECT_FALSE(mountSource(pathOf("missing.qha")));
  EXPECT_EQ(output.text(), "");
}

// A zero byte would cut the path short at the system call and reach another
// file: every opener refuses it, silently.
TEST_F(Archives, ZeroBytesInNamesAndPathsReachNothing) {
  using namespace std::string_literals;
  mountEarlierSource();
  // Has to exist: a name cut at its zero byte would then open a real file and the case would fail.
  std::ofstream(folder_.path() / "loose" / "foo") << "foo";
  const std::string archive = pack("a.qha", {{5, textBytes("five")}});
  test::CapturedOutput output;
  struct Case {
    const char* label;
    // The lambdas capture nothing, so they convert to plain function pointers and get the paths as
    // arguments.
    bool (*opensSomething)(const std::string& folder, const std::string& archive);
  };
  // The s suffix keeps the bytes after the zero; a plain literal turned into a string would end
  // there.
  const Case cases[] = {
      {"openFile in a folder source",
       [](const std::string&, const std::string&) { return !isNullStream(openFile("foo\0bar"s)); }},
      {"openFile of an archive entry",
       [](const std::string&, const std::string&) { return !isNullStream(openFile("5\0"s)); }},
      {"openFileReader",
       [](const std::string& folder, const std::string&) {
         return !isNullStream(openFileReader(folder + "/loose/foo\0bar"s, "foo"));
       }},
      {"openArchiveEntryReader",
       [](const std::string&, const std::string& archive) {
         return !isNullStream(openArchiveEntryReader(archive + "\0junk"s, "5", 0, 1));
       }},
      {"openFileWriter",
       [](const std::string& folder, const std::string&) {
         return !isNullStream(openFileWriter(folder + "/written\0x"s, "written"));
       }},
      {"mountSource of an archive",
       [](const std::string&, const std::string& archive) {
         return mountSource(archive + "\0junk"s);
       }},
      {"mountSource of a folder",
       [](const std::string& folder, const std::string&) {
         return mountSource(folder + "/loose\0junk"s);
       }},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(c.opensSomething(folder_.path().string(), archive)) << c.label;
  // A writer that cut its path at the zero byte would have created this file.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "written"));
  EXPECT_EQ(readEntry("earlier"), textBytes("still here"));
  EXPECT_EQ(output.text(), "");
}

TEST_F(Archives, ReadsAcrossTableBoundariesDescrambleAlike) {
  const Bytes entry = patternBytes(3000, 21);
  ASSERT_TRUE(mountSource(pack("boundary.qha", {{31, entry}})));
  StreamPtr stream = openFile("31");
  // The splits sit on both sides of 256 and close to each end of the entry.
  for (std::size_t split : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                            std::size_t{1000}, std::size_t{2999}}) {
    SCOPED_TRACE(split);
    Bytes bytes(entry.size());
    stream->seek(0);
    ASSERT_EQ(stream->read(bytes.data(), split), split);
    ASSERT_EQ(stream->read(bytes.data() + split, entry.size() - split), entry.size() - split);
    EXPECT_EQ(bytes, entry);
    // Back over the boundary and read again.
    stream->seekRelative(-static_cast<std::int64_t>(entry.size() - split + 7));
    Bytes again(300);
    // Starts 7 bytes before the split, clamped to 0: a split of 256 gives 249, a split of 1 gives
    // 0.
    const std::size_t from = split - std::min<std::size_t>(split, 7);
    stream->seek(static_cast<std::int64_t>(from));
    // Near the end fewer than 300 bytes remain: a split of 2999 starts at 2992 and leaves 8, so
    // the comparison stops at the count returned.
    const std::uint64_t got = stream->read(again.data(), again.size());
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + got, entry.begin() + from));
  }
}

TEST_F(Archives, SixteenThreadsOpenAndReadAtOnce) {
  std::vector<Bytes> contents;
  std::vector<tools::PackEntry> entries;
  // Sizes grow from 500 to 52200 bytes, so entries from index 37 on exceed 40960 and bring gap
  // bytes into the offsets.
  for (int i = 0; i < 48; ++i) contents.push_back(patternBytes(500 + i * 1100, i));
  for (int i = 0; i < 48; ++i)
    entries.push_back({static_cast<std::uint64_t>(1000 + i), contents[i]});
  ASSERT_TRUE(mountSource(pack("shared.qha", entries)));
  std::filesystem::create_directories(folder_.path() / "dir");
  ASSERT_TRUE(mountSource(pathOf("dir")));

  // The threads just count mismatches here; the total is checked once they have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Each thread starts at a different entry and moves its start by one per round, so
        // different entries are being read at the same moment.
        for (int i = (t + round) % 48, n = 0; n < 48; ++n, i = (i + 1) % 48) {
          if (readEntry(std::to_string(1000 + i)) != contents[i]) ++mismatches;
          // A name that is nowhere makes the lookup go through the archive and the folder source
          // alike.
          if (readEntry("absent")) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Compares the engine's path with one from the test support code and with the platform layer's own
// answer.
TEST(ExePath, IsTheRunningExecutable) {
  EXPECT_EQ(getExePath(), test::currentExecutablePath().string());
  EXPECT_EQ(getExePath(), executablePath());
}

}  // namespace
}  // namespace qh
