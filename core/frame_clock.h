#pragma once

#include <cstdint>

namespace qh {

// Where the frame clock gets its time and how it waits; the engine's own is
// SDL's nanosecond tick and a sleep to the deadline, tests give a fake one.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual std::int64_t now() = 0;
  virtual void sleep(std::int64_t nanoseconds) = 0;
};

// The game thread's fixed-rate schedule: frame n is due at base + n periods
// until the schedule restarts. The base moves in whole seconds so the offset
// stays small and nothing drifts.
class FrameClock {
 public:
  static constexpr double kDefaultFrameRate = 60.0;

  explicit FrameClock(TimeSource& time) : time_(time) {}

  // Before the first frame: 60 frames per second, schedule starting now.
  void start();

  // Top of a frame: returns the frame's target time (its scheduled start) and
  // points the offset at the next frame.
  std::int64_t beginFrame();

  // The draw step begins: this frame is drawn; its update work ends here.
  void markDrawStart();
  // A frame that is not drawn: its update work ends here.
  void markUpdateOnly();

  // End of a frame, drawn or not: waits for the next frame or decides how to
  // catch up, then counts the frame.
  void pace();

  // Clamps fps into 0.25..1000 (NaN gives 1000) and restarts the schedule now;
  // the frame it is called in is drawn.
  void setFramerate(double fps);

  std::uint64_t frameCounter() const { return frameCounter_; }
  double frameRate() const { return frameRate_; }
  std::int64_t framePeriod() const { return framePeriod_; }
  std::int64_t clockBase() const { return clockBase_; }
  std::int64_t clockOffset() const { return clockOffset_; }
  std::int64_t lastTick() const { return lastTick_; }
  bool drawNext() const { return drawNext_; }
  bool slowMode() const { return slowMode_; }
  std::uint64_t lastDrawnFrame() const { return lastDrawnFrame_; }
  std::int64_t updateTime() const { return updateTime_; }
  // When the last frame's work ended: the time pace() took before waiting.
  std::int64_t workEnd() const { return workEnd_; }

 private:
  void restartSchedule(std::int64_t now);

  TimeSource& time_;
  double frameRate_ = kDefaultFrameRate;
  std::int64_t framePeriod_ = 16'666'666;
  std::int64_t clockBase_ = 0;
  std::int64_t clockOffset_ = 0;
  std::int64_t lastTick_ = 0;
  std::uint64_t frameCounter_ = 0;
  bool drawNext_ = true;
  bool slowMode_ = false;
  double skipAccumulator_ = 0.0;
  std::uint64_t lastDrawnFrame_ = 0;
  std::int64_t updateTime_ = 0;
  std::int64_t workEnd_ = 0;
};

// SDL's tick, and a sleep that never ends before its time: the game
// thread's.
TimeSource& systemTimeSource();

// The process-wide clock of the game thread, on SDL's ticks; `getFrame` and
// `setFramerate` read and restart it from hooks on that thread.
FrameClock& gameFrameClock();

}  // namespace qh
