#include "core/wake_margin.h"

#include <algorithm>

namespace qh {

void WakeMargin::record(std::int64_t overshoot) {
  margin_ += overshoot > margin_ ? kRise : -kFall;
  margin_ = std::clamp(margin_, kFloor, kCeiling);
}

}  // namespace qh
