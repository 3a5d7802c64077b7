#pragma once

// The author's figures of how fast a game runs, one line a second while
// "author:stats" is on: the frames drawn and updated in that second and the
// game thread's work a frame (from the frame's start to the end of its work,
// before it waits for the next one), median and worst:
//   "stats: 60 frames drawn, 60 updates, game thread work a frame: median
//   0.42 ms, worst 1.10 ms"
// Taken from the frame clock's own times; nothing is allocated per frame.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qh {

class FrameStats {
 public:
  // Frames beyond this many in one second count in the totals and the worst,
  // not in the median (a second holds at most 1000 scheduled frames).
  static constexpr std::size_t kMaxFramesASecond = 4096;

  // One finished frame: its start, the end of its work (clock times in
  // nanoseconds) and whether it was drawn. The first frame at least a second
  // after the current second began prints that second's line and starts the
  // next second.
  void record(std::int64_t frameStart, std::int64_t workEnd, bool drawn);

 private:
  void printSecond();

  bool started_ = false;
  std::int64_t secondStart_ = 0;
  std::uint32_t updates_ = 0;
  std::uint32_t drawn_ = 0;
  std::int64_t worst_ = 0;
  std::size_t kept_ = 0;
  std::array<std::int64_t, kMaxFramesASecond> work_{};
};

}  // namespace qh
