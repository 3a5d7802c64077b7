#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Start-up work on other threads finishes before a box forks the process:
// the gate runs before each box, and so before its message is logged here.
test::CapturedOutput* capture = nullptr;
std::vector<std::string> seenByGate;

TEST(ErrorBox, TheGateRunsBeforeEveryBox) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  test::CapturedOutput output;
  capture = &output;
  setErrorBoxGate([] { seenByGate.push_back(capture->text()); });
  showErrorBox("first", "Box title");
  requestErrorBox("second", "Box title");
  showPendingErrorBox();
  setErrorBoxGate(nullptr);
  showErrorBox("third", "Box title");
  capture = nullptr;
  EXPECT_EQ(seenByGate, (std::vector<std::string>{"", "ERROR: Box title\nfirst\n"}));
  EXPECT_EQ(output.text(),
            "ERROR: Box title\nfirst\nERROR: Box title\nsecond\nERROR: Box title\nthird\n");
}

}  // namespace
}  // namespace qh
