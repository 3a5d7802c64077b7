#pragma once

// The payloads of the "Map" and "Tileset" kinds. Each is one allocation: a
// header record followed by its arrays, with strings pointing into the map's
// own string table, so that a load allocates once and a release frees once.
// Built on a loader thread, read-only once published.

#include <cstdint>

namespace qh {

struct Resource;
struct ImagePayload;

// A reference of the map to another resource (a file property).
struct MapResourceRef {
  Resource* resource = nullptr;
  std::uint8_t dependency = 0;  // 1: the map holds a soft dependency on it
  const char* kind = nullptr;   // as the entry names it
  const char* name = nullptr;
};

// One 8-byte property slot: a name (string) or a value of the property's type.
union PropertyValue {
  double number;               // type 0
  std::uint8_t boolean;        // type 1: 0 or 1
  const char* string;          // type 2, and every name
  std::uint8_t colour[4];      // type 3: red, green, blue, alpha
  const MapResourceRef* file;  // type 4
  std::uint32_t integer;       // type 5 (object index) and 6..255
};
static_assert(sizeof(PropertyValue) == 8);

struct PropertyList {
  const std::uint8_t* types = nullptr;   // count type bytes in the string table
  const PropertyValue* names = nullptr;  // count slots holding strings
  const PropertyValue* values = nullptr;
  std::uint16_t count = 0;
};

struct MapShape {
  const double* numbers = nullptr;
  std::uint16_t numberCount = 0;  // 3 for a circle
  std::uint8_t kind = 0;          // 1 circle, 2 polygon, 3 chain, others no shape
};

struct MapObject {
  const char* name = nullptr;
  const char* className = nullptr;
  double x = 0, y = 0, width = 0, height = 0;
  PropertyList properties;
  std::uint16_t shapeCount = 0;
  const MapShape* shapes = nullptr;
};

struct MapImage {
  Resource* image = nullptr;  // kind "Image", or none
  double x = 0, y = 0;
  std::uint16_t chunk = 0xFFFF;  // 0xFFFF: a named image, else a tile grid
  const char* name = nullptr;    // the named image's name; null for a chunk
};

struct MapLayer {
  PropertyList properties;
  const char* name = nullptr;
  const char* className = nullptr;
  const MapObject* objects = nullptr;
  const MapImage* images = nullptr;
  std::uint32_t objectCount = 0;
  std::uint32_t shapeCount = 0;
  std::uint16_t imageCount = 0;
  const MapShape* shapes = nullptr;
};

struct TilesetRange {
  std::uint32_t firstId = 0;
  std::uint32_t lastId = 0;
  Resource* tileset = nullptr;  // kind "Tileset"
};

// Cells: bits 0 to 27 the tile id (0 empty), bits 28 to 31 the flags.
struct TileGrid {
  const std::uint32_t* cells = nullptr;
  std::uint32_t columns = 0, rows = 0;
  std::uint32_t pixelWidth = 0, pixelHeight = 0;
};

struct MapData {
  MapLayer* layers;
  MapObject* objects;
  MapImage* images;
  MapShape* shapes;
  TilesetRange* ranges;
  TileGrid* grids;
  char* strings;  // T bytes and a terminating zero
  std::uint32_t* cells;
  double* numbers;
  MapResourceRef* references;
  PropertyValue* slots;
  PropertyList properties;
  const char* className;
  std::uint32_t width, height;
  std::uint32_t objectCount;
  std::uint16_t tileWidth, tileHeight;
  std::uint16_t layerCount, rangeCount;
  std::uint16_t gridCount;
  std::uint8_t columnOrder, rowOrder;
  // The other header counts, for readers that walk the arrays.
  std::uint16_t imageCount, referenceCount;
  std::uint32_t shapeCount, stringSize, cellCount, numberCount, slotCount;
};

struct TilesetTile {
  const ImagePayload* image = nullptr;  // none when the picture has no data
  // From the picture's bottom-left corner, in pixels.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint8_t wholeImage = 0;
};

struct TilesetData {
  TilesetTile* tiles;
  std::uint32_t tileCount;  // 0 in the one-image form, which has one tile record
  std::uint32_t columns, rows;
  std::uint16_t tileWidth, tileHeight;
  std::uint16_t strideX, strideY;  // tile size + spacing
  std::uint16_t margin;
};

}  // namespace qh
