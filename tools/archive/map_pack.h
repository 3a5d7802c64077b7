#pragma once

// Converting a project's tile maps, saved by the map editor as ".tmj" files
// with ".tsj" or embedded tilesets, into Map and Tileset entries, and the
// pictures they show outside the Image folder into Image entries.
//
// Positions become game coordinates: y grows upward from the map's bottom
// edge (the map's height in tiles times the tile height). Object shapes are
// in the object's own coordinates, around its position. Chunk images are
// placed by their bottom-left corner. Stored row 0 and column 0 of a tile
// grid are the editor's top row and left column.

#include <cstdint>
#include <string>
#include <vector>

namespace qh::tools {

struct MapPackFolders {
  std::string mapSource;     // project folder + the Map section's folder
  std::string mapEntry;      // the Map kind's folder once started
  std::string tilesetEntry;  // the Tileset kind's folder once started
  std::string imageSource;   // empty without an Image folder
  std::string imageEntry;
  std::string scriptSource;      // for file properties naming scripts
  std::string audioSource;       // for file properties naming sounds
  std::uint32_t chunkSize = 32;  // the largest grid side, in tiles, of a finite map
};

struct PackedMapEntry {
  std::string file;  // the source it came from
  std::string describedAs;
  std::string logicalName;
  std::vector<std::uint8_t> entry;
};

// Every ".tmj" under `folders.mapSource`, named by its path there without
// ".tmj". "" or the refusal, naming the file and the item; warnings (editor
// features left out) are appended to `warnings`.
std::string packMapFolder(const MapPackFolders& folders, std::vector<PackedMapEntry>& entries,
                          std::vector<std::string>& warnings);

}  // namespace qh::tools
