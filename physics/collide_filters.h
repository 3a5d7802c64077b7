#pragma once

// Collide types (category bits named in text) and collide names (group
// numbers named in text). Both maps only grow for the life of the process;
// game thread only.

#include <chipmunk/chipmunk.h>

#include <cstdint>
#include <string_view>

namespace qh {

inline constexpr std::uint32_t kAllCollideBits = 0xFFFFFFFFu;

// The bits named by a text: names split at space, line breaks, tabs, vertical
// tab, form feed, '|', ',' and ';', compared without case. "ALL" gives every
// bit and "NONE" nothing, each ending the scan. New names take the next bit;
// the 33rd shares the first one's.
std::uint32_t collideTypeBits(std::string_view text);
// "" gives 0; a new name takes the next group number from 1.
std::int64_t collideNameGroup(std::string_view name);
// The library's own rule for two shapes' filters.
bool wouldCollide(const cpShapeFilter& a, const cpShapeFilter& b);

// Forgets every name (tests).
void resetCollideNames();

}  // namespace qh
