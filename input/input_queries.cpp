/*
 * Resolves a port name to its last input, and an input index back to its name. Both reads only
 * look things up in shared input state and change nothing.
 */
#include "input/input_queries.h"

#include "input/input_model.h"
#include "input/input_records.h"
#include "input/input_sources.h"

namespace qh {

std::pair<std::int32_t, std::int32_t> lastInputOfPort(std::string_view portName,
                                                      std::uint8_t player) {
  if (auto it = digitalPortNames.find(portName); it != digitalPortNames.end()) {
    // A digital name without state for this player ends the search; an analog port of the same
    // name is not tried.
    if (const DigitalPortState* state = digitalPortOf(player, it->second))
      return {state->lastSource, state->lastInput};
    return {0, -1};
  }
  if (auto it = analogPortNames.find(portName); it != analogPortNames.end())
    if (const AnalogPortState* state = analogPortOf(player, it->second))
      return {state->lastSource, state->lastInput};
  return {0, -1};
}

std::string_view inputNameAt(std::int32_t sourceId, std::int32_t inputIndex) {
  const InputSource* source = findInputSource(sourceId);
  if (!source || inputIndex < 0) return {};
  // Names key the map, so an index needs a scan. Inputs created as A, B, A store A as 2 and B as
  // 1, leaving index 0 nameless.
  for (const auto& [name, index] : source->inputIndices)
    if (index == inputIndex) return name;
  return {};
}

}  // namespace qh
