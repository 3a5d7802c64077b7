#pragma once

// Native reads behind the input state queries. Game thread only.

#include <cstdint>
#include <string_view>
#include <utility>

namespace qh {

// (source id, input index) of the input that last changed the port of that
// name for the player: digital ports first, then analog; (0, -1) for an
// unknown name or player.
std::pair<std::int32_t, std::int32_t> lastInputOfPort(std::string_view portName,
                                                      std::uint8_t player);

// The name of an input of a source (the first in name order with that
// index); "" for an unknown source or index. The view lives as long as the
// source.
std::string_view inputNameAt(std::int32_t sourceId, std::int32_t inputIndex);

}  // namespace qh
