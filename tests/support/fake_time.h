#pragma once

#include <cstdint>
#include <vector>

#include "core/frame_clock.h"

namespace qh::test {

// A clock that only moves when told to; sleeping moves it by the sleep.
class FakeTime final : public TimeSource {
 public:
  explicit FakeTime(std::int64_t start = 5'000'000'000) : now_(start) {}
  std::int64_t now() override { return now_; }
  void sleep(std::int64_t nanoseconds) override {
    sleeps.push_back(nanoseconds);
    now_ += nanoseconds;
  }
  void advance(std::int64_t nanoseconds) { now_ += nanoseconds; }

  std::vector<std::int64_t> sleeps;

 private:
  std::int64_t now_;
};

}  // namespace qh::test
