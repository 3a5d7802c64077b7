#pragma once

// Input sense: snapshots of source input values, and which inputs have
// moved since, largest movement first. Works on raw source values, before
// any binding. Game thread only.

#include <cstdint>
#include <map>
#include <vector>

namespace qh {

extern std::map<std::int32_t, std::vector<double>> senseBaselines;

struct SenseCandidate {
  double change;
  std::uint32_t sourceId;
  std::uint32_t inputIndex;
};

// Takes the source's current values as its baseline; false when the source
// is not connected.
bool takeSenseBaseline(std::int32_t sourceId);

// Inputs of connected sensed sources whose |baseline - current| is at least
// the threshold (NaN never), in descending (change, source, input) order.
std::vector<SenseCandidate> movedInputs(double threshold);

}  // namespace qh
