/*
 * Keeps the newest overshoots in a ring and selects the third largest from a scratch copy, because
 * nth_element reorders its input and the ring must stay in order of arrival.
 */
#include "core/wake_margin.h"

#include <algorithm>
#include <functional>

namespace qh {

void WakeMargin::record(std::int64_t overshoot) {
  recent_[next_] = std::max<std::int64_t>(overshoot, 0);
  next_ = (next_ + 1) % kWindow;
  count_ = std::min(count_ + 1, kWindow);
  if (count_ < kRank) return;  // too few to tell: the starting margin
  const auto first = scratch_.begin(), end = first + count_;
  std::copy(recent_.begin(), recent_.begin() + count_, first);
  std::nth_element(first, first + (kRank - 1), end, std::greater<>());
  // A third latest of 300'000 gives 350'000; one of 20'000 gives 70'000, which is raised to
  // 100'000.
  margin_ = std::clamp(first[kRank - 1] + kPad, kFloor, kCeiling);
}

}  // namespace qh
