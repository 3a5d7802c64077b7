#pragma once

#include <cstdint>

namespace qh {

// How long before its target a sleep should end so that a short spin, not the
// thread's wake-up, meets the target. A sleeping thread can wake a millisecond
// or more late (a virtual CPU that has halted, a busy host), so the margin
// tracks the 95th percentile of recent wake-ups: each late one raises it by
// 19 times what each timely one lowers it, so that it settles where one
// wake-up in twenty is late. One stall moves it by a step only, and the
// bounds keep the spin a small share of a frame.
class WakeMargin {
 public:
  static constexpr std::int64_t kFloor = 100'000;
  static constexpr std::int64_t kCeiling = 2'000'000;
  static constexpr std::int64_t kStart = 500'000;
  static constexpr std::int64_t kRise = 47'500;
  static constexpr std::int64_t kFall = 2'500;

  std::int64_t margin() const { return margin_; }

  // How late past its end the last sleep woke.
  void record(std::int64_t overshoot);

 private:
  std::int64_t margin_ = kStart;
};

}  // namespace qh
