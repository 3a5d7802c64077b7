#include "core/frame_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qh {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kPeriod = 16'666'666;

struct Frame {
  std::int64_t start;
  std::int64_t work;
  bool drawn;
};

std::string record(FrameStats& stats, const std::vector<Frame>& frames) {
  test::CapturedOutput output;
  for (const Frame& frame : frames)
    stats.record(frame.start, frame.start + frame.work, frame.drawn);
  return output.text();
}

// `count` frames a period apart from `from`, every `skip`th not drawn, each
// working `work(i)`.
template <class Work>
std::vector<Frame> frames(std::int64_t from, int count, int skip, Work work) {
  std::vector<Frame> list;
  for (int i = 0; i < count; ++i)
    list.push_back({from + i * kPeriod, work(i), skip == 0 || i % skip != 0});
  return list;
}

TEST(FrameStats, OneLineASecondWithTheSecondsFigures) {
  auto stats = std::make_unique<FrameStats>();
  // Second 1: 60 frames, every 4th not drawn, work 1 ms but 3 ms every 10th
  // and one of 9.5 ms. Nothing is printed until a frame of the next second.
  std::vector<Frame> first = frames(0, 60, 4, [](int i) {
    if (i == 31) return 9'500'000;
    return i % 10 == 0 ? 3'000'000 : 1'000'000;
  });
  EXPECT_EQ(record(*stats, first), "");
  // Second 2 begins at 1 s: its first frame prints the first second.
  const std::int64_t second = 60 * kPeriod + kPeriod / 2;
  EXPECT_EQ(record(*stats, {{second, kMs / 2, true}}),
            "stats: 45 frames drawn, 60 updates, game thread work a frame: median 1.00 ms, "
            "worst 9.50 ms\n");
  // An even count takes the mean of the two middle values.
  EXPECT_EQ(record(*stats, {{second + kPeriod, 2 * kMs, true}, {2'000'000'000, 0, true}}),
            "stats: 2 frames drawn, 2 updates, game thread work a frame: median 1.25 ms, worst "
            "2.00 ms\n");
}

TEST(FrameStats, AStallPrintsNoEmptySeconds) {
  auto stats = std::make_unique<FrameStats>();
  EXPECT_EQ(record(*stats, {{0, kMs, true}}), "");
  // Five seconds without a frame, then frames again: one line for the second
  // that had frames, then the count starts from the frame after the stall.
  const std::int64_t after = 5'000'000'000 + 3 * kMs;
  EXPECT_EQ(record(*stats, {{after, 4 * kMs, false}}),
            "stats: 1 frames drawn, 1 updates, game thread work a frame: median 1.00 ms, worst "
            "1.00 ms\n");
  EXPECT_EQ(record(*stats, frames(after + kPeriod, 59, 0, [](int) { return kMs; })), "");
  EXPECT_EQ(record(*stats, {{after + 1'000'000'000, kMs, true}}),
            "stats: 59 frames drawn, 60 updates, game thread work a frame: median 1.00 ms, worst "
            "4.00 ms\n");
}

TEST(FrameStats, FramesBeyondTheStoreCountInTotalsAndWorst) {
  auto stats = std::make_unique<FrameStats>();
  const int count = static_cast<int>(FrameStats::kMaxFramesASecond) + 10;
  std::vector<Frame> list;
  for (int i = 0; i < count; ++i) {
    const bool late = i >= count - 10;  // past the store: only worst and counts see them
    list.push_back({i * 100'000, late ? 20 * kMs : kMs, true});
  }
  EXPECT_EQ(record(*stats, list), "");
  EXPECT_EQ(record(*stats, {{1'000'000'000, kMs, true}}),
            "stats: " + std::to_string(count) + " frames drawn, " + std::to_string(count) +
                " updates, game thread work a frame: median 1.00 ms, worst 20.00 ms\n");
}

}  // namespace
}  // namespace qh
