#include "core/wake_margin.h"

#include <algorithm>

namespace qh {

void WakeMargin::record(std::int64_t overshoot) {
  if (overshoot > margin_) {
    margin_ = std::min(overshoot, kCeiling);
    return;
  }
  // About 1/512 of the excess a frame: several seconds at 60 per second, so one
  // quiet stretch does not undo what a run of late wake-ups taught.
  margin_ -= (margin_ - kFloor + 511) / 512;
  margin_ = std::max(margin_, kFloor);
}

}  // namespace qh
