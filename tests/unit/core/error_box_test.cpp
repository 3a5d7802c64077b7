#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/error_box.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

TEST(ErrorBox, WithoutADisplayTheProblemIsLogged) {
  test::leaveNoDisplay();
  test::CapturedOutput output;
  showErrorBox("'c2.qha' is missing.\nSecond line.", "Box title");
  EXPECT_EQ(output.text(), "ERROR: Box title\n'c2.qha' is missing.\nSecond line.\n");
}

// A box shown by a fresh run of the executable, which starts nothing of the
// engine: without a display it cannot show the box either, and the problem
// is logged here, once.
TEST(ErrorBox, TheHelperRunShowsOnlyTheBox) {
  test::leaveNoDisplay();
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

// Boxes show at most 60 lines of at most 512 bytes; what is cut ends in the
// mark, never inside a character.
TEST(ErrorBox, TextsTooLongForABoxAreCutWithAMark) {
  std::string sixtyLines, seventyLines;
  for (int i = 0; i < 70; ++i) (i < 60 ? sixtyLines : seventyLines) += "line\n";
  seventyLines = sixtyLines + seventyLines;
  const std::string accented = std::string(506, 'a') + "\xc3\xa9" + "tails";  // é spans 506-507
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Two\nlines", "Two\nlines"},
      {std::string(512, 'x'), std::string(512, 'x')},
      {std::string(513, 'x') + "\nnext", std::string(507, 'x') + "[...]\nnext"},
      {accented, std::string(506, 'a') + "[...]"},
      {sixtyLines.substr(0, sixtyLines.size() - 1), sixtyLines.substr(0, sixtyLines.size() - 1)},
      {sixtyLines, sixtyLines},
      {seventyLines, sixtyLines + "[...]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorBoxText(c.text), c.shown)
        << c.text.substr(0, 40) << " (" << c.text.size() << ")";
}

// What no system would show as text shows as U+FFFD, byte by byte, and the
// rest of the text as it is; a text past 6 KiB (which a helper's command
// line on Windows must carry) is cut there with the mark.
TEST(ErrorBox, TextsNoSystemShowsAreMendedAndLongOnesCut) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::string twentyLines;
  for (int i = 0; i < 20; ++i) twentyLines += std::string(500, 'x') + "\n";
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x99\x82", "Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x99\x82"},
      {std::string("before\0after", 12), "before" + r + "after"},
      {"bad \xff byte", "bad " + r + " byte"},
      {"lone \x80\x80", "lone " + r + r},
      {"overlong \xc0\xaf", "overlong " + r + r},
      {"surrogate \xed\xa0\x80", "surrogate " + r + r + r},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF " + r + r + r + r},
      {"cut short \xe2\x9c", "cut short " + r + r},
      {"cut short at the end \xe2", "cut short at the end " + r},
      {twentyLines, twentyLines.substr(0, 6 * 1024 - 5) + "[...]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorBoxText(c.text), c.shown)
        << c.text.substr(0, 40) << " (" << c.text.size() << ")";
}

}  // namespace
}  // namespace qh
