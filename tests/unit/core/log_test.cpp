/*
 * Sends messages through the log and compares exactly what comes out, first step by step from a
 * table, then from eight threads at once. The table fixes two sets of rules: when a level name is
 * put in front of a text, and how repeats are reduced to one notice and then silence. Repeat
 * tracking is shared by the whole process and ages with rotateLogRepeats(), so both tests begin by
 * emptying it.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace qh {
namespace {

// Starts each case with empty repeat maps: two rotations forget everything.
void forgetLogRepeats() {
  // A text outlives one rotation and is dropped by the second unless it was logged in between, so
  // one call would not be enough.
  rotateLogRepeats();
  rotateLogRepeats();
}

// One log call or rotation. Rotate ignores `text` and is expected to write nothing.
struct LogStep {
  enum Kind { Note, Warning, Error, Print, Banner, Rotate } kind;
  std::string text;
  std::string expected;  // what this step writes
};

struct LogCase {
  const char* name;
  std::vector<LogStep> steps;
};

void runStep(const LogStep& step) {
  switch (step.kind) {
    case LogStep::Note: logMessage("NOTE", step.text, 1); break;
    case LogStep::Warning: logWarning(step.text); break;
    case LogStep::Error: logError(step.text); break;
    case LogStep::Print: printLine(step.text); break;
    case LogStep::Banner: printBannerLine(step.text); break;
    case LogStep::Rotate: rotateLogRepeats(); break;
  }
}

// Written once in place of the second occurrence, without a level name; later occurrences write
// nothing while the text is remembered.
const std::string kSuppressed = "(Suppressed a repeated message)\n";

TEST(Log, EdgeCases) {
  using S = LogStep;
  const std::vector<LogCase> cases = {
      {"no colon gets the level name", {{S::Error, "Exe path fail", "ERROR: Exe path fail\n"}}},
      {"colon in the first line: no prefix",
       {{S::Warning, "/x/y: No such file", "/x/y: No such file\n"}}},
      {"a drive's colon is not the message's",
       {{S::Error, "Could not delete 'C:/x/y'", "ERROR: Could not delete 'C:/x/y'\n"},
        {S::Error, "Could not move 'D:\\a' to 'D:\\b'",
         "ERROR: Could not move 'D:\\a' to 'D:\\b'\n"}}},
      {"a path with a drive, then the message's colon: no prefix",
       {{S::Warning, "C:/x/y: Path not found.", "C:/x/y: Path not found.\n"}}},
      {"a word before a colon and slash is no drive",
       {{S::Warning, "see http://x", "see http://x\n"}}},
      {"colon only after the first line feed",
       {{S::Note, "first line\nsecond: yes\n", "NOTE: first line\nsecond: yes\n"}}},
      {"empty message", {{S::Error, "", "ERROR: \n"}}},
      {"trailing carriage return adds nothing", {{S::Warning, "done\r", "WARNING: done\r"}}},
      {"printLine keeps trailing line feed", {{S::Print, "plain\n", "plain\n"}}},
      {"printLine of empty text", {{S::Print, "", "\n"}}},
      {"banner cut at 32 bytes",
       {{S::Banner, "~------------------------------~EXTRA",
         "~------------------------------~\n"}}},
      {"banner ending in a line feed at byte 32",
       {{S::Banner, std::string(31, '=') + "\n", std::string(31, '=') + "\n"}}},
      {"same text at two levels is one key",
       {{S::Warning, "same text", "WARNING: same text\n"}, {S::Error, "same text", kSuppressed}}},
      {"three times in a frame: message, notice, nothing",
       {{S::Warning, "x", "WARNING: x\n"}, {S::Warning, "x", kSuppressed}, {S::Warning, "x", ""}}},
      {"once per drawn frame: message, notice, then silence",
       {{S::Warning, "tick", "WARNING: tick\n"},
        {S::Rotate, "", ""},
        {S::Warning, "tick", kSuppressed},
        {S::Rotate, "", ""},
        {S::Warning, "tick", ""},
        {S::Rotate, "", ""},
        {S::Warning, "tick", ""}}},
      {"updates without draws do not age the maps",
       {{S::Warning, "upd", "WARNING: upd\n"},
        {S::Warning, "upd", kSuppressed},
        {S::Warning, "upd", ""},
        {S::Warning, "upd", ""}}},
      {"a text absent for one whole drawn frame is written again",
       {{S::Warning, "gap", "WARNING: gap\n"},
        {S::Rotate, "", ""},
        {S::Rotate, "", ""},
        {S::Warning, "gap", "WARNING: gap\n"}}},
      {"printLine is unaffected by suppression and does not count",
       {{S::Warning, "both", "WARNING: both\n"},
        {S::Print, "both", "both\n"},
        {S::Warning, "both", kSuppressed},
        {S::Print, "both", "both\n"}}},
  };
  for (const auto& c : cases) {
    // Texts such as "x" would otherwise depend on what earlier cases or tests had logged.
    forgetLogRepeats();
    test::CapturedOutput out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      runStep(c.steps[i]);
      // take() hands over what was written since the last call, so each step is compared with its
      // own output and a silent step must give an empty string.
      EXPECT_EQ(out.take(), c.steps[i].expected) << c.name << ", step " << i;
    }
  }
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  forgetLogRepeats();
  // Eight threads of 500 lines make the 4000 lines counted at the end.
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  test::CapturedOutput out;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Distinct texts, so that nothing is suppressed.
        logWarning("thread " + std::to_string(t) + " line " + std::to_string(i) +
                   " ..........................................");
      }
    });
  }
  // All writers must be done before the captured text is read.
  for (auto& th : threads) th.join();
  std::istringstream lines(out.text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // With a start position of 0, rfind can match only at the beginning of the line, so it returns
    // 0 or npos.
    EXPECT_EQ(line.rfind("WARNING: thread ", 0), 0u) << line;
    // The 42 dots end each message. An intact start and an intact tail together show that no other
    // thread's text broke into the line.
    EXPECT_EQ(line.substr(line.size() - 42), std::string(42, '.')) << line;
  }
  // Catches lines that were lost or split, which the checks on single lines could miss.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace qh
