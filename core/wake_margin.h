#pragma once

#include <cstdint>

namespace qh {

// How long before its target a sleep should end so that a short spin, not the
// thread's wake-up, meets the target. A sleeping thread can wake a millisecond
// or more late (a virtual CPU that has halted, a busy host), so the margin
// follows the worst recent wake-up: it jumps to a late one and decays slowly
// back towards the floor, bounded so that the spin stays a small share of a frame.
class WakeMargin {
 public:
  static constexpr std::int64_t kFloor = 250'000;
  static constexpr std::int64_t kCeiling = 2'000'000;
  static constexpr std::int64_t kStart = 1'000'000;

  std::int64_t margin() const { return margin_; }

  // How late past its end the last sleep woke.
  void record(std::int64_t overshoot);

 private:
  std::int64_t margin_ = kStart;
};

}  // namespace qh
