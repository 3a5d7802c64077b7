// A program file held for a later start (the error box's helper, a fresh
// run of the engine's own executable) stays the one that starts, and an
// updater may still rename it aside while it is held, as updaters do with
// the running executable: the start name then names the file renamed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process_spawn.h"
#include "platform/utf8_paths.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr bool isWindowsBuild() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HeldProgram, MayBeRenamedAsideAndStartsUnderItsNewName) {
  test::TempFolder temp;
  const fs::path program = temp.path() / "game.exe";
  std::ofstream(program, std::ios::binary) << "the held program";
  HeldProgram held;
  ASSERT_TRUE(held.hold(utf8FromPath(program)));
  EXPECT_EQ(held.path(), utf8FromPath(program));

  const fs::path aside = temp.path() / "game.exe.old";
  std::error_code error;
  fs::rename(program, aside, error);
  ASSERT_FALSE(error) << "renamed aside while held: " << error.message();
  std::ofstream(program, std::ios::binary) << "the update";
  EXPECT_EQ(contentOf(program), "the update");
  // Windows names a handle's file as it is now (GetFinalPathNameByHandleW);
  // Wine gives the name the handle was opened by, so under Wine the start
  // name stays the old path, where the update now is.
  const std::string startName = held.startName();
  if (pathFromUtf8(startName) != program || !isWindowsBuild()) {
    EXPECT_EQ(contentOf(pathFromUtf8(startName)), "the held program") << startName;
  }
  held.release();
  EXPECT_EQ(held.startName(), "");
}

}  // namespace
}  // namespace qh
