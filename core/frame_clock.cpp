#include "core/frame_clock.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>

namespace qh {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

class SdlTimeSource final : public TimeSource {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(SDL_GetTicksNS()); }
  // Sleeps to the deadline and no further, without a spin: a thread that
  // spins its last stretch is the one a busy machine preempts, and it would
  // pay the spin on every frame for wake-ups that are late only now and
  // then, where a sleeper that wakes is run at once. A wake-up before the
  // deadline sleeps again for the rest.
  void sleep(std::int64_t nanoseconds) override {
    const Uint64 deadline =
        SDL_GetTicksNS() + static_cast<Uint64>(std::max<std::int64_t>(nanoseconds, 0));
    for (Uint64 now = SDL_GetTicksNS(); now < deadline; now = SDL_GetTicksNS())
      SDL_DelayNS(deadline - now);
  }
};

std::int64_t periodOf(double fps) {
  return static_cast<std::int64_t>(static_cast<double>(kNanosecondsPerSecond) / fps);
}

}  // namespace

void FrameClock::start() {
  frameRate_ = kDefaultFrameRate;
  framePeriod_ = periodOf(frameRate_);
  lastTick_ = time_.now();
  drawNext_ = true;
  clockOffset_ = 0;
  clockBase_ = lastTick_;
}

std::int64_t FrameClock::beginFrame() {
  const std::int64_t targetTime = clockBase_ + clockOffset_;
  clockOffset_ += framePeriod_;
  const std::int64_t now = time_.now();
  lastTick_ = now;
  if (slowMode_) clockOffset_ = now - clockBase_;
  if (clockOffset_ > kNanosecondsPerSecond) {
    clockOffset_ -= kNanosecondsPerSecond;
    clockBase_ += kNanosecondsPerSecond;
  }
  return targetTime;
}

void FrameClock::markDrawStart() {
  lastDrawnFrame_ = frameCounter_;
  updateTime_ = time_.now() - lastTick_;
}

void FrameClock::markUpdateOnly() { updateTime_ = time_.now() - lastTick_; }

void FrameClock::restartSchedule(std::int64_t now) {
  clockBase_ = now;
  clockOffset_ = 0;
}

void FrameClock::pace() {
  const std::int64_t now = time_.now();
  workEnd_ = now;
  const std::int64_t elapsed = now - clockBase_;
  if (elapsed <= clockOffset_) {
    const std::int64_t wait = clockOffset_ - elapsed;
    slowMode_ = false;
    if (wait <= 2 * framePeriod_) {
      time_.sleep(wait);
    } else {
      // Only a clock that stepped back gets this far ahead; without a restart
      // no later frame would ever sleep again.
      restartSchedule(now);
    }
    drawNext_ = true;
  } else if (updateTime_ <= framePeriod_) {
    // Late from drawing or a stall: catch up without drawing, for at most
    // about two seconds' worth of frames.
    slowMode_ = false;
    drawNext_ = false;
    const auto catchUpFrames = static_cast<std::uint64_t>(2.0 * frameRate_);
    if (lastDrawnFrame_ + catchUpFrames < frameCounter_) restartSchedule(now);
  } else {
    // The update alone is slower than a frame: draw a share of the frames.
    if (!slowMode_) {
      slowMode_ = true;
      skipAccumulator_ = 0.0;
    }
    skipAccumulator_ += 0.1 * static_cast<double>(updateTime_) / static_cast<double>(framePeriod_);
    if (skipAccumulator_ <= 1.0) {
      drawNext_ = false;
    } else {
      drawNext_ = true;
      skipAccumulator_ = skipAccumulator_ < 2.0 ? skipAccumulator_ - 1.0 : 0.0;
      if (lastDrawnFrame_ + 1 < frameCounter_) restartSchedule(now);
    }
  }
  ++frameCounter_;
}

void FrameClock::setFramerate(double fps) {
  // fmin/fmax rather than min/max: they turn NaN into the other operand.
  fps = std::fmax(std::fmin(fps, 1000.0), 0.25);
  frameRate_ = fps;
  framePeriod_ = periodOf(fps);
  const std::int64_t now = time_.now();
  lastTick_ = now;
  restartSchedule(now);
  drawNext_ = true;
}

TimeSource& systemTimeSource() {
  static SdlTimeSource sdlTime;
  return sdlTime;
}

FrameClock& gameFrameClock() {
  static FrameClock clock(systemTimeSource());
  return clock;
}

}  // namespace qh
