#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

#include "app/engine_services.h"
#include "platform/float_mode.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// A copy of the executable alone in a folder, without a display: no core
// archive, so it ends after the banner.
TEST(ProgramEntry, PrintsBannerAndPageSize) {
  test::TempFolder folder;
  const std::filesystem::path executable = folder.path() / "quillhaven";
  std::filesystem::copy_file(QH_EXECUTABLE_PATH, executable);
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
  EXPECT_EQ(result.endSignal, SIGABRT) << result.output;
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

}  // namespace
}  // namespace qh
