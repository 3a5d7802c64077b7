#pragma once

// The writing side of BitReader::readLz4Block: one LZ4 block with its header
// byte(s) and little-endian size fields, each as short as its value allows
// (a size of 0 takes no bytes).

#include <cstdint>
#include <span>
#include <vector>

#include "core/bit_stream.h"

namespace qh::tools {

// Empty when the data cannot be framed (more than 2147483647 bytes).
std::vector<std::uint8_t> encodeLz4Block(std::span<const std::uint8_t> data,
                                         const Lz4BlockFormat& format);

}  // namespace qh::tools
