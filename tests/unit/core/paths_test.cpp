/*
 * Runs one table of paths through folderPath, parentFolder and withoutTrailingSeparator. The first
 * turns backslashes into slashes and makes the result end in a slash; the other two keep the
 * separators they were given.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

TEST(Paths, FolderPathAndParentFolder) {
  struct Case {
    std::string path, folder, parent, trimmed;
  };
  // At most one trailing slash is dropped: "a//" becomes "a/", and the root "/" stays whole.
  const std::vector<Case> cases = {
      {"", "./", ".", ""},
      {"a\\b", "a/b/", "a", "a\\b"},
      {"a/b/", "a/b/", "a/b", "a/b"},
      {"C:\\games\\q\\engine.exe", "C:/games/q/engine.exe/", "C:\\games\\q",
       "C:\\games\\q\\engine.exe"},
      {"file", "file/", ".", "file"},
      {"/x", "/x/", "/", "/x"},
      {"/", "/", "/", "/"},
      {"\\x", "/x/", "", "\\x"},
      {"a//", "a//", "a/", "a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderPath(c.path), c.folder);
    EXPECT_EQ(parentFolder(c.path), c.parent);
    EXPECT_EQ(withoutTrailingSeparator(c.path), c.trimmed);
  }
}

}  // namespace
}  // namespace qh
