// Shows windows on the display
//
// Boxes shown by a fresh run of the real executable, as the engine shows its
// fatal start-up problems.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error_box.h"
#include "tests/support/message_box_dismisser.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// The helper runs from the file opened when it was set: a box still shows
// after the file was moved away (as an update replaces it), and so do
// messages too long for one argument of a program, cut: one long line, and
// many lines.
TEST(ErrorBoxHelper, OutlivesItsFileAndCutsWhatWouldNotFit) {
  test::TempFolder folder;
  const fs::path copy = folder.path() / "quillhaven";
  fs::copy_file(QH_EXECUTABLE_PATH, copy);
  setErrorBoxHelper(copy.string());
  fs::remove(copy);
  test::MessageBoxDismisser dismisser("Box title");
  ASSERT_TRUE(dismisser.watching());
  EXPECT_TRUE(presentErrorBox("The executable was replaced.", "Box title"));
  EXPECT_TRUE(presentErrorBox(std::string(200 * 1024, 'x'), "Box title"));
  std::string lines;
  while (lines.size() < 200 * 1024) lines += "Device name\n";
  EXPECT_TRUE(presentErrorBox(lines, "Box title"));
  setErrorBoxHelper("");
  EXPECT_EQ(dismisser.dismissed(), 3);
}

}  // namespace
}  // namespace qh
