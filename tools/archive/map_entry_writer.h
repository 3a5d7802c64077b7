#pragma once

// Map and Tileset entries as the engine's map reader reads them: a plain
// description of the map (records in map order, strings as text) written
// with the engine's own bit writer into one LZ4 block.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qh::tools {

struct MapPropertySource {
  std::string name;
  // 0 float, 1 bool, 2 string, 3 colour, 4 file (a reference index), 5 object
  // (an index in map order), 6 unsigned integer.
  std::uint8_t type = 0;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::array<std::uint8_t, 4> colour{};  // red, green, blue, alpha
  std::uint32_t integer = 0;             // types 4, 5 and 6
};

struct MapShapeSource {
  std::uint8_t kind = 0;  // 1 circle (radius, x, y), 2 polygon, 3 chain
  std::vector<float> numbers;
};

struct MapObjectSource {
  std::string name, className;
  float x = 0, y = 0, width = 0, height = 0;  // width and height kept only with shapes
  std::vector<MapPropertySource> properties;
  std::vector<MapShapeSource> shapes;
};

struct MapImageSource {
  float x = 0, y = 0;
  std::uint16_t chunk = 0xFFFF;  // a tile grid, or 0xFFFF for the named image
  std::string name;
};

struct MapLayerSource {
  std::string name, className;
  std::vector<MapPropertySource> properties;
  std::vector<MapShapeSource> shapes;
  std::vector<MapObjectSource> objects;
  std::vector<MapImageSource> images;
};

struct MapReferenceSource {
  std::string kind, name;
  bool dependency = true;
};

struct MapRangeSource {
  std::uint32_t lastId = 0;
  std::string tileset;  // a Tileset resource name
};

struct MapGridSource {
  std::uint16_t columns = 0, rows = 0;
  std::uint32_t pixelWidth = 0, pixelHeight = 0;
  std::vector<std::uint32_t> cells;  // row after row
};

struct MapSource {
  std::uint16_t tileWidth = 0, tileHeight = 0;
  bool columnOrder = true, rowOrder = false;
  std::uint32_t width = 0, height = 0;
  std::string className;
  std::vector<MapPropertySource> properties;
  std::vector<MapLayerSource> layers;
  std::vector<MapReferenceSource> references;
  std::vector<MapRangeSource> ranges;
  std::vector<MapGridSource> grids;
};

// The compressed entry; empty when a count does not fit its field (the
// message in `problem`).
std::vector<std::uint8_t> writeMapEntry(const MapSource& map, std::string& problem);

struct TilesetTileSource {
  std::string image;
  // The tile's rectangle in the picture's pixels, from its top-left corner.
  float left = 0, right = 0, top = 0, bottom = 0;
};

struct TilesetSource {
  bool perTile = false;
  // One-image form.
  std::string image;
  std::uint16_t tileWidth = 0, tileHeight = 0;
  std::uint32_t columns = 0, rows = 0;
  std::uint16_t spacing = 0, margin = 0;
  // Per-tile form.
  std::vector<TilesetTileSource> tiles;
};

std::vector<std::uint8_t> writeTilesetEntry(const TilesetSource& tileset);

// The smallest cell width code (1 to 3 bytes, else 4) that holds every cell.
std::uint8_t cellCodeFor(const std::vector<std::uint32_t>& cells);

}  // namespace qh::tools
