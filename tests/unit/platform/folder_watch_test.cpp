// The folder watch on real files: each way an author's editor or a tool
// changes a project folder is seen, also in a folder made after the watch
// began; a wake-up from another thread ends a wait; a quiet folder times out.

#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using Wait = FolderWatch::Wait;

// Takes the changes of a burst, so that the next wait sees only what follows.
void settle(FolderWatch& watch) {
  while (watch.wait(100) == Wait::Changed) {
  }
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(FolderWatch, SeesEveryKindOfSaveAndNewFoldersWithin) {
  test::TempFolder folder;
  const fs::path root = folder.path() / "game";
  fs::create_directories(root / "scripts");
  write(root / "scripts" / "main.lua", "-- 1\n");
  FolderWatch watch;
  ASSERT_EQ(watch.open(root.string()), "");
  EXPECT_EQ(watch.wait(100), Wait::TimedOut);

  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"written in place", [&] { write(root / "scripts" / "main.lua", "-- 2\n"); }},
      {"renamed over",
       [&] {
         write(root / "scripts" / "main.lua.new", "-- 3\n");
         fs::rename(root / "scripts" / "main.lua.new", root / "scripts" / "main.lua");
       }},
      {"a new file", [&] { write(root / "scripts" / "other.lua", "-- 1\n"); }},
      {"removed", [&] { fs::remove(root / "scripts" / "other.lua"); }},
      {"a new folder", [&] { fs::create_directories(root / "scripts" / "more"); }},
      {"a file in the new folder", [&] { write(root / "scripts" / "more" / "a.lua", "-- 1\n"); }},
      {"a folder moved in",
       [&] {
         fs::create_directories(folder.path() / "outside" / "deep");
         fs::rename(folder.path() / "outside", root / "moved");
       }},
      {"a file in the moved folder", [&] { write(root / "moved" / "deep" / "b.lua", "-- 1\n"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    settle(watch);
    c.change();
    EXPECT_EQ(watch.wait(5000), Wait::Changed);
  }
}

TEST(FolderWatch, AWakeUpFromAnotherThreadEndsTheWait) {
  test::TempFolder folder;
  FolderWatch watch;
  ASSERT_EQ(watch.open(folder.path().string()), "");
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.wake();
  });
  EXPECT_EQ(watch.wait(-1), Wait::Woken);
  waker.join();
  // Taken once: the next wait sees the quiet folder.
  EXPECT_EQ(watch.wait(50), Wait::TimedOut);
}

TEST(FolderWatch, AFolderThatIsNotThereIsRefused) {
  test::TempFolder folder;
  FolderWatch watch;
  EXPECT_NE(watch.open((folder.path() / "missing").string()), "");
}

}  // namespace
}  // namespace qh
