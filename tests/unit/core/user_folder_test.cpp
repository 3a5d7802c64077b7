/*
 * Checks the calls that create, write, move and delete files, along with the warnings they print,
 * in a temporary folder. ensureUserFolder chooses where openFileForWriting puts relative names;
 * without it they go to the working folder. Mounted sources, the user folder and the log's repeat
 * tracking are shared by the whole process, so SetUp resets them before each test. Most tests
 * capture output and compare it in full, so an unexpected extra line fails as well.
 */
#include "core/user_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "platform/file_error.h"
#include "tests/support/test_support.h"
#include "tests/support/write_protected_folder.h"
#include "tools/archive/archive_writer.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// real content. Binary mode keeps line ends as they are on disk.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any earlier content, and the file is closed when the statement ends.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The system's words for a file standing where a folder should, and for a
// folder opened as a file: Windows reports these as "path not found" and
// "access denied", in its own (localised) text.
#ifdef _WIN32
const std::string kNotAFolderText = fileErrorText({FileErrorKind::NotFound, 3});
const std::string kAFolderText = fileErrorText({FileErrorKind::AccessDenied, 5});
#else
// The C library's texts for ENOTDIR and EISDIR.
const std::string kNotAFolderText = "Not a directory";
const std::string kAFolderText = "Is a directory";
#endif

// Takes over the stream and returns what close() reports, since a failed write may not show up
// earlier.
bool writeAll(StreamPtr stream, const std::string& text) {
  BitWriter writer;
  writer.setStream(std::move(stream));
  writer.stream().write(text.data(), text.size());
  return writer.close();
}

// Runs `body` with the working folder set to `folder`, then restores it.
template <typename Body>
void inWorkingFolder(const fs::path& folder, Body body) {
  // The working folder belongs to the whole process. A failed ASSERT inside `body` returns only
  // from `body`, so the old folder is still restored.
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(saved);
}

class UserFolder : public testing::Test {
 protected:
  void SetUp() override {
    clearSources();
    // Two rotations empty the repeat maps; otherwise a warning already printed by an earlier test
    // would come out as the suppression notice.
    rotateLogRepeats(), rotateLogRepeats();
  }
  void TearDown() override { clearSources(); }
  fs::path root() const { return folder_.path(); }
  // In the engine's form: "/" between names on every system.
  std::string at(const std::string& relative) const { return (root() / relative).generic_string(); }

  // Destroyed after TearDown has unmounted the sources inside it.
  test::TempFolder folder_;
};

TEST_F(UserFolder, MakeFoldersCreatesThePathAndWarnsPerFolder) {
  test::CapturedOutput output;
  EXPECT_TRUE(makeFolders(at("a/b\\c/")));
  // A backslash is part of a name on POSIX and a separator on Windows. The same string is used for
  // the check, so it holds on both.
  EXPECT_TRUE(fs::is_directory(root() / "a/b\\c"));
  EXPECT_TRUE(makeFolders(at("a")));  // exists already
  EXPECT_EQ(output.take(), "");

  put(root() / "file", "x");
  // "file" is a regular file, so "file/x" cannot be made. The call still goes on to "file/x/y",
  // which gives one warning for each.
  EXPECT_FALSE(makeFolders(at("file/x/y")));
  EXPECT_EQ(output.take(), at("file/x") + ": " + kNotAFolderText + "\n" + at("file/x/y") + ": " +
                               kNotAFolderText + "\n");
}

TEST_F(UserFolder, EnsureUserFolder) {
  test::CapturedOutput output;
  fs::create_directory(root() / "here");
  EXPECT_TRUE(ensureUserFolder(at("here")));
  // The stored path ends in a slash even when the argument did not.
  EXPECT_EQ(userFolderPath(), at("here") + "/");

  put(root() / "plain", "x");
  EXPECT_FALSE(ensureUserFolder(at("plain/")));
  // A failed call keeps the folder chosen before it.
  EXPECT_EQ(userFolderPath(), at("here") + "/");  // unchanged

  EXPECT_TRUE(ensureUserFolder(at("new/nested/Quillhaven/game/")));
  EXPECT_TRUE(fs::is_directory(root() / "new/nested/Quillhaven/game"));
  EXPECT_EQ(userFolderPath(), at("new/nested/Quillhaven/game/"));
  EXPECT_EQ(output.text(), "");
  // Clearing the sources forgets the user folder as well.
  clearSources();
  EXPECT_EQ(userFolderPath(), "");
}

TEST_F(UserFolder, OpenFileForWritingInsideTheUserFolder) {
  ASSERT_TRUE(ensureUserFolder(at("user/")));
  test::CapturedOutput output;
  // The missing folders "a" and "b" are created on the way.
  ASSERT_TRUE(writeAll(openFileForWriting("a/b/save"), "saved bytes"));
  EXPECT_EQ(contentOf(root() / "user/a/b/save"), "saved bytes");
  ASSERT_TRUE(writeAll(openFileForWriting("a/b/save"), "new"));  // truncates
  EXPECT_EQ(contentOf(root() / "user/a/b/save"), "new");

  put(root() / "user/blocker", "x");
  // A parent that cannot be created gives the null stream without a message, whereas the folder
  // case below prints a warning under the name that was asked for.
  EXPECT_TRUE(isNullStream(openFileForWriting("blocker/save")));
  EXPECT_EQ(output.take(), "");

  fs::create_directory(root() / "user/folder");
  EXPECT_TRUE(isNullStream(openFileForWriting("folder")));
  EXPECT_EQ(output.take(), "folder: " + kAFolderText + "\n");
}

TEST_F(UserFolder, WithoutAUserFolderWritesRelativeToTheWorkingFolder) {
  const auto writeRelative = [&] {
    inWorkingFolder(root(), [] { EXPECT_TRUE(writeAll(openFileForWriting("rel/file"), "r")); });
  };
  writeRelative();
  EXPECT_EQ(contentOf(root() / "rel/file"), "r");

  // Sets a user folder and clears it again, to show that writing goes back to the working folder
  // and does not keep the old choice.
  ASSERT_TRUE(ensureUserFolder(at("user")));
  clearSources();
  // Without this the second check could pass on the file left by the first.
  fs::remove_all(root() / "rel");
  writeRelative();
  EXPECT_EQ(contentOf(root() / "rel/file"), "r");
}

TEST_F(UserFolder, ReadOnlyFolderWarnsWithTheName) {
  ASSERT_TRUE(ensureUserFolder(at("locked")));
  test::CapturedOutput output;
  {
    // Scoped so that the guard is destroyed before the fixture removes the folder.
    test::WriteProtectedFolder locked(at("locked"));
    // Where the protection has no effect the write would succeed, so the test is skipped.
    if (!locked.applies())
      GTEST_SKIP() << "the folder stays writable: Wine applies no access rules to files";
    EXPECT_TRUE(isNullStream(openFileForWriting("save")));
  }
  EXPECT_EQ(output.text(), "save: Permission denied\n");
}

TEST_F(UserFolder, DeleteFile) {
  put(root() / "doomed", "x");
  fs::create_directories(root() / "full/inner");
  fs::create_directory(root() / "empty");
  test::CapturedOutput output;
  EXPECT_TRUE(deleteFile(at("doomed")));
  EXPECT_FALSE(fs::exists(root() / "doomed"));
  // A file that is already gone counts as deleted. An empty folder can be deleted too, but one
  // with content is refused and left whole.
  EXPECT_TRUE(deleteFile(at("doomed")));
  EXPECT_TRUE(deleteFile(at("empty")));
  EXPECT_EQ(output.take(), "");
  EXPECT_FALSE(deleteFile(at("full")));
  EXPECT_EQ(output.take(), "ERROR: Could not delete '" + at("full") + "'\n");
  EXPECT_TRUE(fs::exists(root() / "full/inner"));
}

TEST_F(UserFolder, MoveFileNeverReplacesATarget) {
  put(root() / "from", "from bytes");
  put(root() / "to", "to bytes");
  test::CapturedOutput output;
  // An existing target makes the move fail, with both files left as they were.
  EXPECT_FALSE(moveFile(at("from"), at("to")));
  EXPECT_EQ(output.take(), "ERROR: Could not move '" + at("from") + "' to '" + at("to") + "'\n");
  EXPECT_EQ(contentOf(root() / "from"), "from bytes");
  EXPECT_EQ(contentOf(root() / "to"), "to bytes");

  // A missing source counts as success and creates no target.
  EXPECT_TRUE(moveFile(at("missing"), at("anywhere")));
  EXPECT_FALSE(fs::exists(root() / "anywhere"));
  EXPECT_TRUE(moveFile(at("from"), at("moved")));
  EXPECT_EQ(contentOf(root() / "moved"), "from bytes");
  EXPECT_FALSE(fs::exists(root() / "from"));
  EXPECT_EQ(output.take(), "");
}

TEST_F(UserFolder, TwoMovesOntoOneTargetNeverLoseAFile) {
  constexpr int kRounds = 300;
  int badRounds = 0;
  test::CapturedOutput output;  // the losing move's error lines
  for (int round = 0; round < kRounds; ++round) {
    put(root() / "a", "A");
    put(root() / "b", "B");
    // The last round's winner became "target", so it is removed to let both moves start level; "a"
    // and "b" have just been written again.
    fs::remove(root() / "target");
    // Each thread writes its own element, and the main thread reads them only after the joins.
    bool moved[2] = {false, false};
    // Both moves leave together. Spun rather than a std::barrier, whose
    // wait in MinGW's libstdc++ 12 can miss the other thread's arrival and
    // sleep for ever.
    std::atomic<int> arrived{0};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
      threads[t] = std::thread([&, t] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        moved[t] = moveFile(at(t == 0 ? "a" : "b"), at("target"));
      });
    for (auto& thread : threads) thread.join();
    // If neither move succeeded this picks 1, but `exactlyOne` is then false and the round is
    // counted as bad anyway.
    const int winner = moved[0] ? 0 : 1;
    const bool exactlyOne = moved[0] != moved[1];
    const bool loserKept = fs::exists(root() / (winner == 0 ? "b" : "a"));
    const bool targetIsWinner = contentOf(root() / "target") == (winner == 0 ? "A" : "B");
    if (!exactlyOne || !loserKept || !targetIsWinner) ++badRounds;
    rotateLogRepeats();
  }
  EXPECT_EQ(badRounds, 0);
}

TEST_F(UserFolder, PipelineCacheComesFromTheFirstFolderHoldingAFile) {
  // An archive without entries is mounted first; with no folder mounted yet, the lookup gives the
  // null stream.
  ASSERT_EQ(tools::writeArchive(at("a.qha"), {}), "");
  ASSERT_TRUE(mountSource(at("a.qha")));
  EXPECT_TRUE(isNullStream(openPipelineCacheFile()));
  fs::create_directories(root() / "one/VkPipelineCache");  // a folder: skipped
  fs::create_directory(root() / "two");
  fs::create_directory(root() / "three");
  put(root() / "two/VkPipelineCache", "two");
  put(root() / "three/VkPipelineCache", "three");
  // Mount order is search order: "one" is passed over because the name is a folder there, "two" is
  // taken, and "three" is never reached.
  for (const char* folder : {"one", "two", "three"}) ASSERT_TRUE(mountSource(at(folder)));
  StreamPtr cache = openPipelineCacheFile();
  ASSERT_FALSE(isNullStream(cache));
  EXPECT_EQ(cache->name(), "VkPipelineCache");
  EXPECT_EQ(cache->path(), at("two") + "/VkPipelineCache");
  // The three bytes of "two"; the file in "three" would give 5.
  EXPECT_EQ(cache->size(), 3);
}

}  // namespace
}  // namespace qh
