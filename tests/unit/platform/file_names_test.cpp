// File names in UTF-8 through the platform's file calls and the user folder
// on top of them: a folder named outside ASCII (a Windows user "Zoë", and a
// name beyond the Basic Multilingual Plane) works for every call the engine
// makes; so does a path of more than 300 characters (Windows takes such a
// path only in its "\\?\" form, which the platform's calls give it); a
// finished file replaces another in one step; a rename that must not
// replace refuses.

#include <gtest/gtest.h>

#include <string>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/user_folder.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_replace.h"
#include "platform/utf8_paths.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

std::string readWhole(const std::string& path) {
  const FileHandle file = openFileToRead(path);
  if (file == kNoFileHandle) return "<missing>";
  std::string text(static_cast<std::size_t>(fileSizeOf(file)), '\0');
  text.resize(readFileAt(file, 0, text.data(), text.size()));
  closeFile(file);
  return text;
}

bool writeWhole(const std::string& path, const std::string& text, bool onlyNew = false) {
  FileError error;
  const FileHandle file = openFileToWrite(path, onlyNew, &error);
  if (file == kNoFileHandle) return false;
  const bool written =
      writeFileAt(file, 0, text.data(), text.size(), &error) && flushFileToDisk(file, &error);
  return closeFile(file, &error) && written;
}

// Four folders of 75 characters: with the test's own folder and the user
// folder's names below them, every path of the test is past 300.
const std::string kLongFolders = [] {
  std::string path;
  for (int i = 0; i < 4; ++i) path += (i ? "/" : "") + std::string(74, char('a' + i)) + "\xc3\xab";
  return path;
}();

class Utf8Names : public testing::TestWithParam<const char*> {};

TEST_P(Utf8Names, ReachEveryFileCall) {
  test::TempFolder temp;
  const std::string base = utf8FromPath(temp.path()) + "/" + GetParam();
  const std::string folder = base + "/AppData/Quillhaven/sample";
  ASSERT_TRUE(ensureUserFolder(folder + "/"));
  EXPECT_EQ(pathKind(folder), PathKind::Folder);
  EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(folder)));

  // The engine's writer, then its reader through a mounted folder.
  BitWriter writer;
  writer.setStream(openFileForWriting("saves/é.qhs"));
  writer.stream().write("data", 4);
  ASSERT_TRUE(writer.close());
  ASSERT_TRUE(mountSource(folder));
  StreamPtr reader = openFile("saves/é.qhs");
  ASSERT_FALSE(isNullStream(reader));
  char bytes[4] = {};
  EXPECT_EQ(reader->read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "data");
  reader.reset();

  const std::string saved = folder + "/saves/é.qhs";
  EXPECT_TRUE(moveFile(saved, saved + "b"));
  EXPECT_EQ(pathKind(saved), PathKind::Missing);
  EXPECT_EQ(readWhole(saved + "b"), "data");
  EXPECT_TRUE(deleteFile(saved + "b"));
  EXPECT_EQ(pathKind(saved + "b"), PathKind::Missing);
  EXPECT_TRUE(deleteFile(folder + "/saves"));  // an empty folder
  EXPECT_EQ(pathKind(folder + "/saves"), PathKind::Missing);
  clearSources();
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8Names,
                         testing::Values("Zo\xc3\xab", "\xe5\xa4\xaa\xe9\x83\x8e",
                                         "smile \xf0\x9f\x98\x80", kLongFolders.c_str()),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string("Name") + std::to_string(info.index);
                         });

TEST(FileReplace, TheNewFileTakesTheOldOnesPlaceAndANoReplaceRenameRefuses) {
  test::TempFolder temp;
  const std::string folder = utf8FromPath(temp.path()) + "/Zo\xc3\xab";
  ASSERT_FALSE(makeFolder(folder));
  const std::string target = folder + "/slot.qhs";
  const std::string fresh = target + ".tmp";
  ASSERT_TRUE(writeWhole(target, "old"));
  ASSERT_TRUE(writeWhole(fresh, "new"));

  const FileError refused = renameWithoutReplacing(fresh, target);
  EXPECT_EQ(refused.kind, FileErrorKind::AlreadyExists);
  EXPECT_EQ(readWhole(target), "old");
  EXPECT_EQ(readWhole(fresh), "new");

  EXPECT_FALSE(replaceFile(fresh, target));
  syncFolder(folder);
  EXPECT_EQ(readWhole(target), "new");
  EXPECT_EQ(pathKind(fresh), PathKind::Missing);

  // A new-only open refuses an existing file and leaves it whole.
  EXPECT_FALSE(writeWhole(target, "other", /*onlyNew=*/true));
  EXPECT_EQ(readWhole(target), "new");
  EXPECT_EQ(removeFile(target).kind, FileErrorKind::None);
  EXPECT_EQ(removeFile(target).kind, FileErrorKind::NotFound);
  EXPECT_EQ(removeFileOrFolder(folder).kind, FileErrorKind::None);
}

TEST(FileNames, FoldersAreNoFilesAndRootsMakeNoFolders) {
  test::TempFolder temp;
  const std::string folder = utf8FromPath(temp.path());
  EXPECT_EQ(openFileToRead(folder), kNoFileHandle);
  EXPECT_EQ(pathKind(folder + "/none"), PathKind::Missing);
  EXPECT_EQ(makeFolder(folder).kind, FileErrorKind::AlreadyExists);
  EXPECT_EQ(makeFolder(folder + "/a/b").kind, FileErrorKind::NotFound);

  const struct {
    const char* path;
    std::size_t root;
  } cases[] = {
      {"relative/path", 0},          {"/usr/share", 1},
#ifdef _WIN32
      {"C:/Users/Zo\xc3\xab", 3},    {"C:\\Users", 3},          {"C:relative", 2},
      {"//server/share/folder", 15}, {"\\\\server\\share", 14},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(pathRootLength(c.path), c.root) << c.path;
}

}  // namespace
}  // namespace qh
