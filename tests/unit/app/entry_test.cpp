#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_thread.h>

#include "app/engine_services.h"
#include "platform/float_mode.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// A copy of the executable alone in a folder, without a display: no core
// archive, so it ends after the banner.
TEST(ProgramEntry, PrintsBannerAndPageSize) {
  test::TempFolder folder;
  const std::filesystem::path built = QH_EXECUTABLE_PATH;
  const std::filesystem::path executable = folder.path() / built.filename();
  std::filesystem::copy_file(built, executable);
  // A Windows executable finds its DLLs beside it.
  for (const auto& file : std::filesystem::directory_iterator(built.parent_path()))
    if (file.path().extension() == ".dll")
      std::filesystem::copy_file(file.path(), folder.path() / file.path().filename());
  test::ProcessOptions options;
  options.workingDir = folder.path();
  // No box is tried either: SDL's X11 box forks this many-threaded process,
  // and under ThreadSanitizer the child can hang on the sanitizer's allocator.
  options.environment = {
      {"DISPLAY", std::nullopt}, {"SDL_VIDEO_DRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"}};
  auto result = test::runProcess(executable.string(), {}, options);
  const std::string expected =
      "~------------------------------~\n"
      "| Quillhaven Engine by Tolvane |\n"
      "|     Version 5.2.26.05.12     |\n"
      "~------------------------------~\n"
      "System page size: 4096\n";
  ASSERT_GE(result.output.size(), expected.size()) << result.output;
  EXPECT_EQ(result.output.substr(0, expected.size()), expected);
#ifdef _WIN32
  // Windows has no signals: abort() ends a program with exit status 3.
  EXPECT_EQ(result.exitCode, 3) << result.output;
#else
  EXPECT_EQ(result.endSignal, SIGABRT) << result.output;
#endif
}

// The shipped executable reads no environment variable of its own: the test
// switches are read only by the test programs' copy of it (the engine test
// of the executable starts the shipped one with all of them set), so their
// names are nowhere in its file.
TEST(ProgramEntry, HoldsNoTestSwitchName) {
  std::ifstream file(QH_EXECUTABLE_PATH, std::ios::binary);
  ASSERT_TRUE(file) << QH_EXECUTABLE_PATH;
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 100'000u);
  for (const char* name : {"QH_TEST_OLD_VULKAN_DRIVER", "QH_TEST_NO_SPRITE_RUNS",
                           "QH_TEST_DRAW_GAME_CANVAS", "QH_TEST_MISSING_AL_ENTRY", "QH_TEST_"})
    EXPECT_EQ(bytes.find(name), std::string::npos) << name;
}

// Keeps the compiler from folding the arithmetic away.
volatile double tiny = 1e-310;

double halve(double value) { return value / 2.0; }

TEST(FloatMode, OnlyTheMainThreadFlushesDenormals) {
  setMainThreadFloatMode();
  EXPECT_EQ(currentFloatModeBits(), kDenormalsAreZeroBits);
  EXPECT_EQ(halve(tiny), 0.0);

  // Judged on the worker itself: the main thread would read the denormal as zero.
  unsigned bitsOnThread = 1;
  bool keptDenormal = false;
  std::thread worker([&] {
    enterEngineThread();
    bitsOnThread = currentFloatModeBits();
    double result = halve(tiny);
    keptDenormal = result > 0.0 && std::fpclassify(result) == FP_SUBNORMAL;
  });
  worker.join();
  EXPECT_EQ(bitsOnThread, 0u);
  EXPECT_TRUE(keptDenormal);

  // The engine services task's thread too.
  static bool taskKeptDenormal = false;
  EXPECT_TRUE(launchEngineServices([] {
                double result = halve(tiny);
                taskKeptDenormal = std::fpclassify(result) == FP_SUBNORMAL;
                return true;
              }).get());
  EXPECT_TRUE(taskKeptDenormal);
  enterEngineThread();
}

// SDL frees a thread's state (its error buffer, values set with SDL_SetTLS)
// only when the thread calls SDL_CleanupTLS; every engine thread does so on
// its way out.
SDL_TLSID threadValue;
std::atomic<int> threadValuesFreed{0};

void setThreadValue() {
  SDL_SetError("kept in the thread's error buffer");
  static int value = 0;
  ASSERT_TRUE(SDL_SetTLS(&threadValue, &value, [](void*) { ++threadValuesFreed; }));
}

TEST(EngineThread, FreesSdlStateWhenItEnds) {
  threadValuesFreed = 0;
  std::thread worker([] {
    enterEngineThread();
    setThreadValue();
  });
  worker.join();
  EXPECT_EQ(threadValuesFreed.load(), 1);

  {
    // The services task's thread; its future waits for the thread's end.
    std::future<bool> services = launchEngineServices([] {
      setThreadValue();
      return true;
    });
    EXPECT_TRUE(services.get());
  }
  EXPECT_EQ(threadValuesFreed.load(), 2);
}

}  // namespace
}  // namespace qh
