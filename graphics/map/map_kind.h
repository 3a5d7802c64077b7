#pragma once

// The "Map" and "Tileset" resource kinds: a whole tile map (layers, objects,
// shapes, properties, tile grids) and the drawing description of one
// tileset, each read from one LZ4 block into one allocation on a loader
// thread. Neither has a finish step.

#include <string>
#include <string_view>

namespace qh {

struct Resource;

std::string mapEntryName(std::string_view baseName, const Resource* resource);
void* loadMap(const std::string& entryName, Resource* resource);
void releaseMap(void* payload);

std::string tilesetEntryName(std::string_view baseName, const Resource* resource);
void* loadTileset(const std::string& entryName, Resource* resource);
void releaseTileset(void* payload);

// Enters "Map" and "Tileset" into resourceKinds; before the project starts,
// so that the Tileset kind receives the Map folder.
void registerMapKinds();

}  // namespace qh
