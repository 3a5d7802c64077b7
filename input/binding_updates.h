#pragma once

// Applying binding changes, committing port changes, and moving an input
// with its bindings to another player. Game thread only.

#include <cstdint>
#include <vector>

#include "input/input_model.h"

namespace qh {

struct InputSource;

// Copies the list into a new BindingUpdate and sets bindingsChanged.
void queueBindingUpdate(std::int32_t sourceId, const std::vector<InputBindingUpdate>& inputs);

// Applies and empties bindingUpdates (updates for sources that are gone are
// dropped), then flushes the transform runs. `frame` is the frame counter.
void applyBindingUpdates(std::uint64_t frame);

// A port whose raw state changed: queues its transform run for the player,
// or, without a transform, derives what scripts see (held and the edges, or
// the clamped value and `changed`).
void commitDigitalPort(std::uint8_t player, std::uint16_t port);
void commitAnalogPort(std::uint8_t player, std::uint16_t port);

// Recomputes a port from its conceding bindings' states; nothing when any
// of them toggles, is relative or does not concede.
void reevaluateDigitalPort(std::uint8_t player, std::uint16_t port);
void reevaluateAnalogPort(std::uint8_t player, std::uint16_t port);

// Gives input `input` of the source to `player`: its binding keys follow it
// to the new player's port states, the old states forget it as their last
// input, and both players' ports are re-evaluated. Outside a transform run,
// the runs this queued are flushed before it returns. Nothing when the input
// already belongs to the player; the caller checks the ranges.
void moveInputToPlayer(InputSource& source, std::int32_t sourceId, std::uint32_t input,
                       std::uint8_t player);

// Every input of the source to the player, then one flush as above.
void moveSourceToPlayer(InputSource& source, std::int32_t sourceId, std::uint8_t player);

// moveInputToPlayer without the flush, for a caller that flushes once.
void moveInputKeys(InputSource& source, std::int32_t sourceId, std::uint32_t input,
                   std::uint8_t player);

}  // namespace qh
