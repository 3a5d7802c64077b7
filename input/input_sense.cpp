/*
 * Finds inputs that moved by copying each sensed source's values and later comparing the copies
 * with the live ones. Comparing leaves the baselines alone, so repeated checks measure from the
 * same start.
 */
#include "input/input_sense.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "input/input_records.h"
#include "input/input_sources.h"

namespace qh {

std::map<std::int32_t, std::vector<double>> senseBaselines;

bool takeSenseBaseline(std::int32_t sourceId) {
  const InputSource* source = findInputSource(sourceId);
  if (!source) return false;
  // Copies the values, so later input cannot alter the baseline; an earlier one for this source is
  // replaced.
  senseBaselines[sourceId] = source->inputValues;
  return true;
}

std::vector<SenseCandidate> movedInputs(double threshold) {
  std::vector<SenseCandidate> moved;
  for (const auto& [id, baseline] : senseBaselines) {
    const InputSource* source = findInputSource(id);
    if (!source) continue;
    const std::size_t count = std::min(baseline.size(), source->inputValues.size());
    for (std::size_t i = 0; i < count; ++i) {
      const double change = std::fabs(baseline[i] - source->inputValues[i]);
      // The bound is inclusive: threshold 0 also lists inputs that have not moved.
      if (change >= threshold)  // false for NaN on either side
        moved.push_back({change, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(i)});
    }
  }
  // NaN changes were filtered out above, which keeps this a valid strict ordering for the sort.
  std::sort(moved.begin(), moved.end(), [](const SenseCandidate& a, const SenseCandidate& b) {
    return std::tie(a.change, a.sourceId, a.inputIndex) >
           std::tie(b.change, b.sourceId, b.inputIndex);
  });
  return moved;
}

}  // namespace qh
