// The real qhpack program on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "tests/support/hand_archive.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the packer on two small files, one of text and one of 50000 patterned bytes, and reads the
// archives back through the engine's own file sources. Mounted sources are shared by the whole
// process, so they are cleared before and after every test, and the clearing in TearDown comes
// before the temporary folder is destroyed. Commands run inside that folder, which lets the tests
// use bare file names. The limit on entries is tested on the archive writer directly, without the
// program.
class Qhpack : public testing::Test {
 protected:
  void SetUp() override {
    clearSources();
    write("greeting.txt", {'h', 'e', 'l', 'l', 'o'});
    write("level.bin", test::patternBytes(50000, 9));
  }
  void TearDown() override { clearSources(); }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the packer starts.
  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  test::ProcessResult run(const std::vector<std::string>& args) {
    return test::runProcess(QH_PACKER_PATH, args, dir());
  }
  fs::path dir() const { return folder_.path(); }

  test::TempFolder folder_;
};

// Reads a whole entry in one call. Mount the archive first and ask for an entry it holds, as a
// missing one is not handled here.
Bytes packedEntryBytes(const std::string& name) {
  StreamPtr stream = openFile(name);
  Bytes bytes(static_cast<std::size_t>(stream->size()));
  stream->read(bytes.data(), bytes.size());
  return bytes;
}

TEST_F(Qhpack, PacksByNameAndNumberForTheEngine) {
  const std::vector<std::string> args = {"out.qha",  "--name", "scripts/start", "greeting.txt",
                                         "--number", "42",     "level.bin"};
  ASSERT_EQ(run(args).exitCode, 0);
  const Bytes first = test::readFileBytes(dir() / "out.qha");
  ASSERT_EQ(run(args).exitCode, 0);
  // The second run writes over the first archive and has to give the same bytes.
  EXPECT_EQ(test::readFileBytes(dir() / "out.qha"), first);

  ASSERT_TRUE(mountSource((dir() / "out.qha").string()));
  EXPECT_EQ(packedEntryBytes(hashEntryName("scripts/start")),
            test::readFileBytes(dir() / "greeting.txt"));
  EXPECT_EQ(packedEntryBytes("42"), test::readFileBytes(dir() / "level.bin"));

  const auto hash = run({"--hash", "scripts/start"});
  EXPECT_EQ(hash.exitCode, 0);
  EXPECT_EQ(hash.output, hashEntryName("scripts/start") + "\n");
  const auto list = run({"--list", "out.qha"});
  EXPECT_EQ(list.exitCode, 0);
  // The named entry came first on the command line but is listed second, so the list does not
  // follow the order of the arguments. The second column is the size: 5 bytes for hello.
  EXPECT_EQ(list.output, "42 50000\n" + hashEntryName("scripts/start") + " 5\n");
  const auto cat = run({"--cat", "out.qha", "42"});
  EXPECT_EQ(cat.exitCode, 0);
  const Bytes level = test::readFileBytes(dir() / "level.bin");
  EXPECT_EQ(cat.output, std::string(level.begin(), level.end()));
  // Number 43 was not packed, and a missing entry makes --cat exit with 1.
  EXPECT_EQ(run({"--cat", "out.qha", "43"}).exitCode, 1);
}

TEST_F(Qhpack, RefusalsExitOneAndLeaveNoFile) {
  // An archive from before, to show that a failed pack onto the same name leaves the old content
  // alone.
  std::ofstream(dir() / "kept.qha") << "old";
  // Each pair holds the arguments and a text the message must contain, mostly the file at fault.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold. A repeated number is blamed on
  // the second file, level.bin. Because hashEntryName gives a number as text, passing it to
  // --number makes an entry collide with the name it was hashed from.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"new.qha", "--number", "5", "missing.txt"}, "missing.txt"},
      {{"new.qha", "--number", "5", "."}, "'.'"},
      {{"new.qha", "--number", "0", "greeting.txt"}, "greeting.txt"},
      {{"new.qha", "--name", "", "greeting.txt"}, "greeting.txt"},
      {{"new.qha", "--number", "007", "greeting.txt"}, "greeting.txt"},
      {{"new.qha", "--number", "18446744073709551616", "greeting.txt"}, "greeting.txt"},
      {{"new.qha", "--number", "5", "greeting.txt", "--number", "5", "level.bin"}, "level.bin"},
      {{"new.qha", "--name", "a", "greeting.txt", "--number", hashEntryName("a"), "level.bin"},
       "greeting.txt"},
      {{"new.qha", "--number", "5"}, "bad arguments"},
      {{"new.qha", "--bogus", "5", "greeting.txt"}, "bad arguments"},
      {{"--hash"}, "bad arguments"},
      {{}, "nothing to do"},
      {{"no/such/folder/new.qha", "--number", "5", "greeting.txt"}, "no/such/folder/new.qha"},
      {{"kept.qha", "--number", "5", "missing.txt"}, "missing.txt"},
      {{"--list", "greeting.txt"}, "greeting.txt"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir() / "new.qha"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir()))
      left.push_back(entry.path().filename().string());
    // The three are greeting.txt, level.bin and kept.qha. Counting everything also catches a
    // temporary file left by a failed pack.
    EXPECT_EQ(left.size(), 3u) << testing::PrintToString(left);
  }
  std::ifstream kept(dir() / "kept.qha");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

// Too many entries for one command line: the packer's library makes the same check.
TEST_F(Qhpack, RefusesMoreThan65535Entries) {
  const Bytes one = {1};
  std::vector<tools::PackEntry> entries;
  // Numbers start at 1 because 0 is refused as an entry number.
  for (std::uint64_t n = 1; n <= 65536; ++n) entries.push_back({n, one});
  const std::string path = (dir() / "many.qha").string();
  EXPECT_NE(tools::writeArchive(path, entries).find("65535"), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
  // Dropping one entry leaves 65535, exactly the limit, which must succeed. writeArchive returns
  // its error as text, and an empty string means success.
  entries.pop_back();
  EXPECT_EQ(tools::writeArchive(path, entries), "");
  ASSERT_TRUE(mountSource(path));
  EXPECT_EQ(packedEntryBytes("65535"), one);
}

TEST_F(Qhpack, HelpCoversEveryFolderKindAndWhatChangesPixels) {
  const test::ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The spaces around the kinds matter: they match a kind set apart as a word in the help, not the
  // same letters inside a longer word.
  for (const char* part : {"  Script ",
                           "  Image ",
                           "  Audio ",
                           "  Font ",
                           "  Map ",
                           "  Lore ",
                           "  Material ",
                           "  GPUscript ",
                           "\".lua\"",
                           "\".png\"",
                           "\".opus\"",
                           "\".ogg\"",
                           "\".oga\"",
                           "\".flac\"",
                           "\".ttc\"",
                           "\".wav\"",
                           "\".ttf\"",
                           "\".otf\"",
                           "\".font.json\"",
                           "\".tmj\"",
                           "\".tsj\"",
                           "\".lore\"",
                           "\".vert\"",
                           "\".frag\"",
                           "\".comp\"",
                           "gAMA",
                           "\"yFlip\"",
                           "\"preMultiply\"",
                           "transparentcolor",
                           "--map-chunk",
                           "--list ARCHIVE [--project DIR]"})
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace qh
