#pragma once

#include <array>
#include <cstdint>

namespace qh {

// How long before its target a sleep should end so that a short spin, not the
// thread's wake-up, meets the target. A sleeping thread can wake a millisecond
// or more late (a virtual CPU that has halted, a busy host). A spin is worth
// only the lateness it removes: the margin is the third latest of the last 512
// wake-ups plus a little (about their 99.5th percentile, so that fewer than
// one frame interval in a hundred strays), not the latest, whose spin would
// be paid on every frame for a wake-up that comes once in a while. A late
// wake-up counts while it is among the 512; the bounds keep the spin a small
// share of a frame (a stall longer than the ceiling is not worth spinning for).
class WakeMargin {
 public:
  static constexpr std::int64_t kFloor = 100'000;
  static constexpr std::int64_t kCeiling = 2'000'000;
  static constexpr std::int64_t kStart = 1'000'000;
  static constexpr std::int64_t kPad = 50'000;
  static constexpr int kWindow = 512;
  static constexpr int kRank = 3;  // the margin covers all but kRank - 1 of them

  std::int64_t margin() const { return margin_; }

  // How late past its end the last sleep woke.
  void record(std::int64_t overshoot);

 private:
  std::array<std::int64_t, kWindow> recent_{};  // a ring, the oldest at next_ once full
  std::array<std::int64_t, kWindow> scratch_{};
  int count_ = 0;
  int next_ = 0;
  std::int64_t margin_ = kStart;
};

}  // namespace qh
