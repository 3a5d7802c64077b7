/*
 * Gathers the work time of finished frames and, on the first frame at least a second after the
 * current window opened, prints that window's figures. The frame that triggers the line is counted
 * in the next window, since the counters are reset before it is added.
 */
#include "core/frame_stats.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/log.h"

namespace qh {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

}  // namespace

void FrameStats::record(std::int64_t frameStart, std::int64_t workEnd, bool drawn) {
  if (!started_) {
    started_ = true;
    secondStart_ = frameStart;
  } else if (frameStart - secondStart_ >= kSecond) {
    printSecond();
    // Stepping by a whole second keeps the windows on a grid: opened at 0, a frame at 1.01 s moves
    // the start to 1.00 s.
    secondStart_ += kSecond;
    // After a stall the seconds without frames print nothing.
    if (frameStart - secondStart_ >= kSecond) secondStart_ = frameStart;
  }
  const std::int64_t work = std::max<std::int64_t>(workEnd - frameStart, 0);
  ++updates_;
  if (drawn) ++drawn_;
  worst_ = std::max(worst_, work);
  if (kept_ < work_.size()) work_[kept_++] = work;
}

void FrameStats::printSecond() {
  double median = 0.0;
  if (kept_ > 0) {
    const auto middle = work_.begin() + static_cast<std::ptrdiff_t>(kept_ / 2);
    // Only a partial ordering: nothing before the middle is larger than it, which the even case
    // relies on. Work times 4, 1, 3, 2 put 3 at index 2, the lower middle is 2, and the median is
    // 2.5.
    std::nth_element(work_.begin(), middle, work_.begin() + static_cast<std::ptrdiff_t>(kept_));
    median = milliseconds(*middle);
    if (kept_ % 2 == 0) {
      // The lower middle is the largest of the values below the upper one.
      const std::int64_t lower = *std::max_element(work_.begin(), middle);
      median = (median + milliseconds(lower)) / 2.0;
    }
  }
  char line[160];
  const int length = std::snprintf(
      line, sizeof line,
      "stats: %u frames drawn, %u updates, game thread work a frame: median %.2f ms, worst %.2f ms",
      static_cast<unsigned>(drawn_), static_cast<unsigned>(updates_), median, milliseconds(worst_));
  if (length > 0)
    printLine(std::string_view(line, std::min(static_cast<std::size_t>(length), sizeof line - 1)));
  updates_ = 0;
  drawn_ = 0;
  worst_ = 0;
  kept_ = 0;
}

}  // namespace qh
