#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error_box.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

TEST(ErrorBox, WithoutADisplayTheProblemIsLogged) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  test::CapturedOutput output;
  showErrorBox("'c2.qha' is missing.\nSecond line.", "Box title");
  EXPECT_EQ(output.text(), "ERROR: Box title\n'c2.qha' is missing.\nSecond line.\n");
}

// A box shown by a fresh run of the executable, which starts nothing of the
// engine: without a display it cannot show the box either, and the problem
// is logged here, once.
TEST(ErrorBox, TheHelperRunShowsOnlyTheBox) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const test::ProcessResult helper =
      test::runProcess(QH_EXECUTABLE_PATH, {"--qh-error-box", "Box title", "first", "0"});
  EXPECT_EQ(helper.exitCode, 1);
  EXPECT_EQ(helper.output, "");

  setErrorBoxHelper(QH_EXECUTABLE_PATH);
  test::CapturedOutput output;
  showErrorBox("second", "Box title");
  requestErrorBox("third", "Box title");
  showPendingErrorBox();
  setErrorBoxHelper("");
  EXPECT_EQ(output.text(), "ERROR: Box title\nsecond\nERROR: Box title\nthird\n");
}

}  // namespace
}  // namespace qh
