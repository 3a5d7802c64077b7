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

}  // namespace
}  // namespace qh
