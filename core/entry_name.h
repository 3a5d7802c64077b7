#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

// The archive entry name of a logical entry name: its CRC-64/ECMA-182 as
// unsigned decimal text ("" gives "0"). Also the entry's number in an archive.
std::string hashEntryName(std::string_view logicalName);

// The number an archive entry name stands for: the name must be '1' to '9'
// followed by digits only, else nullopt. A value beyond 64 bits gives 0,
// which no archive entry holds.
std::optional<std::uint64_t> entryNumberOf(std::string_view name);

}  // namespace qh
