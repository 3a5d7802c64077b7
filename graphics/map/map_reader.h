#pragma once

// Reading decompressed Map and Tileset entries into their one-allocation
// payloads. Every count, sum and string offset is checked against the header
// and the entry's size before it is used, so a corrupt entry is refused
// (WARNING "<name> corrupt") instead of read or written outside the block.
// The dependencies on the resources the map names are added only once the
// whole entry has been read and checked. No GPU work: unit tests run it.

#include "core/bit_stream.h"

namespace qh {

struct MapData;
struct Resource;
struct TilesetData;

// The map in `reader`'s stream (from its start to its end) for `map`; null
// when it is corrupt (logged) or there is no memory (ERROR "OOM").
MapData* readMapData(BitReader& reader, Resource* map);
void freeMapData(MapData* data);

// The tileset in `reader`'s stream for `tileset`; it takes a hard dependency
// on every picture it names. Null as for maps.
TilesetData* readTilesetData(BitReader& reader, Resource* tileset);
void freeTilesetData(TilesetData* data);

}  // namespace qh
