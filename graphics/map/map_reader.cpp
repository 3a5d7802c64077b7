/*
 * Parses the decompressed block of a map or a tileset into one allocation and links the resources
 * it names. For a map the counts come first; checked against the entry's size, they fix where each
 * array lies, and MapReader then fills the arrays in the entry's order. Records take consecutive
 * slices of shared arrays through cursors, so the reading order decides which slice belongs to
 * which record. A map is linked after its records are read, a tileset while they are read. A
 * BlockOwner frees the block on the failing paths and lets go on success.
 */
#include "graphics/map/map_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/map/map_data.h"
#include "graphics/vulkan/image_upload.h"
#include "platform/aligned_memory.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"

namespace qh {
namespace {

// Bytes of header fields 1 to 17.
constexpr std::uint64_t kHeaderBytes = 47;
// The fewest entry bytes each record can take.
constexpr std::uint64_t kMinLayerBytes = 22;
// An object without shapes or properties: two string offsets, x and y at 4 bytes each, then two
// 2-byte counts, 4 * 4 + 2 * 2 = 20.
constexpr std::uint64_t kMinObjectBytes = 20;
// Two 4-byte coordinates and the 2-byte chunk; a named image adds a string offset.
constexpr std::uint64_t kMinImageBytes = 10;
// A circle is stored as its kind byte alone, without a number count.
constexpr std::uint64_t kMinShapeBytes = 1;
// The 4-byte last id and at least one byte of name.
constexpr std::uint64_t kMinRangeBytes = 5;
// Two 2-byte cell counts, two 4-byte pixel sizes and the cell width code: 4 + 8 + 1 = 13.
constexpr std::uint64_t kMinGridBytes = 13;
constexpr std::uint64_t kMinReferenceBytes = 8;
constexpr std::uint64_t kMinPropertyBytes = 5;  // a name and at least one byte of value

// Fields stand in the order the entry stores them. strings is the table's size in bytes without
// the added terminator, and slots counts two for each property, its name and its value.
struct MapCounts {
  std::uint16_t layers = 0;
  std::uint32_t objects = 0;
  std::uint16_t images = 0;
  std::uint32_t shapes = 0;
  std::uint16_t ranges = 0;
  std::uint16_t grids = 0;
  std::uint32_t strings = 0;
  std::uint32_t cells = 0;
  std::uint32_t numbers = 0;
  std::uint16_t references = 0;
  std::uint32_t slots = 0;
};

// Rounds up to a multiple of the alignment: 47 at 8 gives 54 / 8 * 8 = 48, and 48 stays 48.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Places the arrays of one allocation one after the other, each at its
// type's alignment.
class BlockLayout {
 public:
  template <typename T>
  std::uint64_t add(std::uint64_t count) {
    // Padding goes before the array: after 5 bytes of text, doubles start at offset 8. An empty
    // array still gets an offset, but nothing may be read through it.
    size_ = alignUp(size_, alignof(T));
    const std::uint64_t offset = size_;
    size_ += count * sizeof(T);
    return offset;
  }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_ = 0;
};

std::byte* allocateBlock(std::uint64_t size) {
  // Sizes are summed in 64 bits; where size_t is narrower the cast below would cut them.
  if (size > SIZE_MAX) return nullptr;
  // The offsets are aligned relative to the block's start, so the start itself needs the strictest
  // alignment.
  return static_cast<std::byte*>(
      allocateAligned(static_cast<std::size_t>(size), alignof(std::max_align_t)));
}
// Runs no destructors, which holds as long as the records in a block are plain numbers and
// pointers. A member that owns memory would leak here.
void freeBlock(void* block) { freeAligned(block); }
// Frees a block being read on every way out but the one handing it over.
struct BlockFree {
  void operator()(std::byte* block) const { freeBlock(block); }
};
using BlockOwner = std::unique_ptr<std::byte, BlockFree>;

// Value-construction gives fields the entry leaves out their defaults, such as null pointers and
// zero counts, so an object without shapes has width 0 and not leftover memory.
template <typename T>
T* constructAt(std::byte* block, std::uint64_t offset, std::uint64_t count) {
  T* first = reinterpret_cast<T*>(block + offset);
  std::uninitialized_value_construct_n(first, count);
  return first;
}

// A refusal of the entry while it is read.
struct Corrupt {};

class MapReader {
 public:
  MapReader(BitReader& reader, MapData& data, const MapCounts& counts)
      : reader_(reader), data_(data), counts_(counts) {}

  // The order is the entry's own and cannot be changed here alone. Strings come first because
  // names are offsets into them and property types are bytes among them. Properties may point at
  // references read later, as only the address is stored.
  void read() {
    readStrings();
    for (std::uint32_t i = 0; i < counts_.numbers; ++i) data_.numbers[i] = readFloat();
    data_.className = string();
    readProperties(data_.properties);
    readShapes();
    readLayers();
    readObjects();
    readImages();
    readReferences();
    readRanges();
    readGrids();
    // The single reads above are not checked for running past the end, so the records count as
    // valid only after this test.
    if (reader_.stream().failed()) throw Corrupt{};
  }

  bool stringsShort = false;
  std::vector<std::string> rangeNames;

 private:
  void readStrings() {
    if (reader_.stream().read(data_.strings, counts_.strings) < counts_.strings) {
      stringsShort = true;
      throw Corrupt{};
    }
    // The block has one byte more than the table for this zero, so a string at an accepted offset
    // ends inside the block.
    data_.strings[counts_.strings] = '\0';
  }
  double readFloat() { return reader_.readFloat(); }
  const char* string() {
    const std::uint32_t offset = reader_.readU32();
    // An empty table refuses each offset. The map's class is always read, so an entry needs at
    // least one string byte.
    if (offset >= counts_.strings) throw Corrupt{};
    return data_.strings + offset;
  }
  // `count` more from a cursor over an array of `total`.
  static std::uint64_t take(std::uint64_t& cursor, std::uint64_t count, std::uint64_t total) {
    // Keeps the cursor at or below the total. With cursor 3 and total 5, a count of 2 returns 3
    // and moves the cursor to 5; one more is refused. The counts are at most 32 bits wide, so the
    // sum cannot wrap.
    if (cursor + count > total) throw Corrupt{};
    const std::uint64_t first = cursor;
    cursor += count;
    return first;
  }

  void readProperties(PropertyList& list) {
    list.count = reader_.readU16();
    // An empty list stores no types offset, so reading one here would put the following fields out
    // of step.
    if (list.count == 0) return;
    const std::uint32_t typesOffset = reader_.readU32();
    // The type bytes must lie wholly in the string table; the sum is made in 64 bits so that a
    // large offset cannot wrap past the test.
    if (std::uint64_t{typesOffset} + list.count > counts_.strings) throw Corrupt{};
    list.types = reinterpret_cast<const std::uint8_t*>(data_.strings + typesOffset);
    // One slice holds the names and then the values: three properties at cursor 10 take slots 10
    // to 12 for names and 13 to 15 for values.
    PropertyValue* slots =
        data_.slots + take(slotCursor_, 2 * std::uint64_t{list.count}, counts_.slots);
    PropertyValue* values = slots + list.count;
    list.names = slots;
    list.values = values;
    for (std::uint16_t i = 0; i < list.count; ++i) {
      slots[i].string = string();
      PropertyValue& value = values[i];
      switch (list.types[i]) {
        case 0: value.number = readFloat(); break;
        case 1: value.boolean = reader_.readBit() ? 1 : 0; break;
        case 2: value.string = string(); break;
        case 3:
          for (std::uint8_t& channel : value.colour) channel = reader_.readU8();
          break;
        case 4: {
          const std::uint16_t index = reader_.readU16();
          if (index >= counts_.references) throw Corrupt{};
          value.file = &data_.references[index];
          break;
        }
        case 5:
          value.integer = reader_.readU32();
          // Checked here so that later users can take the index as one of the map's objects.
          if (value.integer >= counts_.objects) throw Corrupt{};
          break;
        default: value.integer = reader_.readU32(); break;
      }
    }
  }

  void readShapes() {
    for (std::uint32_t i = 0; i < counts_.shapes; ++i) {
      MapShape& shape = data_.shapes[i];
      shape.kind = reader_.readU8();
      // A circle's three numbers are implied; the other kinds store their count.
      shape.numberCount = shape.kind == 1 ? 3 : reader_.readU16();
      shape.numbers = data_.numbers + take(numberCursor_, shape.numberCount, counts_.numbers);
    }
  }

  void readLayers() {
    for (std::uint16_t i = 0; i < counts_.layers; ++i) {
      MapLayer& layer = data_.layers[i];
      layer.name = string();
      layer.className = string();
      layer.objectCount = reader_.readU32();
      layer.imageCount = reader_.readU16();
      readProperties(layer.properties);
      reader_.readU16();  // not used
      layer.shapeCount = reader_.readU32();
      layer.objects = data_.objects + take(objectCursor_, layer.objectCount, counts_.objects);
      layer.images = data_.images + take(imageCursor_, layer.imageCount, counts_.images);
      // Layers and objects share one shape cursor: the layers' shapes come first in the array and
      // the objects' follow, so the layers must be read before the objects.
      layer.shapes = data_.shapes + take(shapeCursor_, layer.shapeCount, counts_.shapes);
    }
  }

  void readObjects() {
    for (std::uint32_t i = 0; i < counts_.objects; ++i) {
      MapObject& object = data_.objects[i];
      object.name = string();
      object.className = string();
      object.x = readFloat();
      object.y = readFloat();
      object.shapeCount = reader_.readU16();
      if (object.shapeCount != 0) {
        object.width = readFloat();
        object.height = readFloat();
      }
      readProperties(object.properties);
      object.shapes = data_.shapes + take(shapeCursor_, object.shapeCount, counts_.shapes);
    }
  }

  void readImages() {
    for (std::uint16_t i = 0; i < counts_.images; ++i) {
      MapImage& image = data_.images[i];
      image.x = readFloat();
      image.y = readFloat();
      image.chunk = reader_.readU16();
      // A chunk has no name in the entry, only a grid index, which is checked here because the
      // grids are read later.
      if (image.chunk == 0xFFFF)
        image.name = string();
      else if (image.chunk >= counts_.grids)
        throw Corrupt{};
    }
  }

  void readReferences() {
    for (std::uint16_t i = 0; i < counts_.references; ++i) {
      data_.references[i].kind = string();
      data_.references[i].name = string();
    }
    // The dependency bits follow after the last pair of strings, hence the second loop.
    for (std::uint16_t i = 0; i < counts_.references; ++i)
      data_.references[i].dependency = reader_.readBit() ? 1 : 0;
  }

  void readRanges() {
    std::uint32_t previous = 0;
    rangeNames.reserve(counts_.ranges);
    for (std::uint16_t i = 0; i < counts_.ranges; ++i) {
      TilesetRange& range = data_.ranges[i];
      // Only the last id is stored, and ranges join without gaps: last ids 10 and 25 give 1 to 10
      // and 11 to 25. Id 0 stays out, as it means an empty cell.
      range.firstId = previous + 1;
      range.lastId = reader_.readU32();
      previous = range.lastId;
      // Kept aside, one per range in the same order, because the resources are looked up only
      // after the whole entry has been read.
      rangeNames.push_back(reader_.readCompactString());
    }
  }

  void readGrids() {
    for (std::uint16_t i = 0; i < counts_.grids; ++i) {
      TileGrid& grid = data_.grids[i];
      grid.columns = reader_.readU16();
      grid.rows = reader_.readU16();
      grid.pixelWidth = reader_.readU32();
      grid.pixelHeight = reader_.readU32();
      const std::uint8_t code = reader_.readU8();
      // Codes 1 to 3 are the bytes per cell and any other code means 4. Three bytes end at bit 23,
      // so cells with flags in bits 28 to 31 need the full width.
      const int cellBytes = code >= 1 && code <= 3 ? code : 4;
      const std::uint64_t count = std::uint64_t{grid.columns} * grid.rows;
      std::uint32_t* cells = data_.cells + take(cellCursor_, count, counts_.cells);
      grid.cells = cells;
      for (std::uint64_t c = 0; c < count; ++c)
        cells[c] = static_cast<std::uint32_t>(reader_.readUIntLE(cellBytes));
      // Tested per grid, so a truncated entry stops at the grid where it ends and does not run
      // through the rest.
      if (reader_.stream().failed()) throw Corrupt{};
    }
  }

  BitReader& reader_;
  MapData& data_;
  const MapCounts& counts_;
  std::uint64_t slotCursor_ = 0, numberCursor_ = 0, objectCursor_ = 0, imageCursor_ = 0,
                shapeCursor_ = 0, cellCursor_ = 0;
};

void addScriptDependency(Resource* map, const char* className) {
  if (className && *className) addResourceDependency(map, getResource("Script", className));
}

// The map's dependencies, in the order its records name them.
void linkMapResources(MapData& data, Resource* map, const std::vector<std::string>& rangeNames) {
  addScriptDependency(map, data.className);
  for (std::uint16_t i = 0; i < data.layerCount; ++i)
    addScriptDependency(map, data.layers[i].className);
  for (std::uint32_t i = 0; i < data.objectCount; ++i)
    addScriptDependency(map, data.objects[i].className);

  // An array or an object has no text: the default applies.
  const Json::Value* renderChunks = map->parameters.isObject()
                                        ? map->parameters.find("renderChunks", "renderChunks" + 12)
                                        : nullptr;
  // Without a usable parameter chunks are rendered; otherwise only the exact text "true" turns
  // them on.
  const bool chunksRendered = !renderChunks || renderChunks->isArray() ||
                              renderChunks->isObject() || renderChunks->asString() == "true";
  // Drops the map's own parameters, which start at the brace; a name without one is kept whole.
  // Chunk 3 of a map "level" is then the Image level{"chunk":"3"}. With chunks off the image stays
  // null and no dependency is added.
  const std::string baseName = map->name.substr(0, map->name.find('{'));
  for (std::uint16_t i = 0; i < data.imageCount; ++i) {
    MapImage& image = data.images[i];
    if (image.chunk == 0xFFFF)
      image.image = getResource("Image", image.name);
    else if (chunksRendered)
      image.image =
          getResource("Image", baseName + "{\"chunk\":\"" + std::to_string(image.chunk) + "\"}");
    if (image.image) addResourceDependency(map, image.image);
  }

  for (std::uint16_t i = 0; i < data.referenceCount; ++i) {
    MapResourceRef& reference = data.references[i];
    // Looked up whether or not the map depends on it, so the Lua side has a resource to make a
    // handle from.
    reference.resource = getResource(reference.kind, reference.name);
    if (reference.dependency) addResourceDependency(map, reference.resource);
  }

  for (std::uint16_t i = 0; i < data.rangeCount; ++i) {
    data.ranges[i].tileset = getResource("Tileset", rangeNames[i]);
    addHardResourceDependency(map, data.ranges[i].tileset);
  }
}

}  // namespace

MapData* readMapData(BitReader& reader, Resource* map) {
  const std::int64_t entrySize = reader.stream().size();
  MapCounts counts;
  counts.layers = reader.readU16();
  counts.objects = reader.readU32();
  counts.images = reader.readU16();
  counts.shapes = reader.readU32();
  counts.ranges = reader.readU16();
  counts.grids = reader.readU16();
  counts.strings = reader.readU32();
  counts.cells = reader.readU32();
  counts.numbers = reader.readU32();
  counts.references = reader.readU16();
  counts.slots = reader.readU32();

  // What the counts claim must fit the entry before anything is allocated.
  const std::uint64_t least = kHeaderBytes + counts.strings + std::uint64_t{counts.numbers} * 4 +
                              std::uint64_t{counts.layers} * kMinLayerBytes +
                              std::uint64_t{counts.objects} * kMinObjectBytes +
                              std::uint64_t{counts.images} * kMinImageBytes +
                              std::uint64_t{counts.shapes} * kMinShapeBytes +
                              std::uint64_t{counts.ranges} * kMinRangeBytes +
                              std::uint64_t{counts.grids} * kMinGridBytes + counts.cells +
                              std::uint64_t{counts.references} * kMinReferenceBytes +
                              std::uint64_t{counts.slots} / 2 * kMinPropertyBytes;
  // A failed stream makes the counts meaningless, and a negative size would turn huge in the cast.
  // The least size cannot wrap, since it sums small multiples of counts of at most 32 bits in
  // 64-bit arithmetic.
  if (reader.stream().failed() || entrySize < 0 || least > static_cast<std::uint64_t>(entrySize)) {
    logWarning(map->name + " corrupt");
    return nullptr;
  }

  BlockLayout layout;
  // The header must be added first: at offset 0 its address is the block's own, which is what
  // freeMapData hands to freeBlock.
  const std::uint64_t header = layout.add<MapData>(1);
  const std::uint64_t layers = layout.add<MapLayer>(counts.layers);
  const std::uint64_t objects = layout.add<MapObject>(counts.objects);
  const std::uint64_t images = layout.add<MapImage>(counts.images);
  const std::uint64_t shapes = layout.add<MapShape>(counts.shapes);
  const std::uint64_t ranges = layout.add<TilesetRange>(counts.ranges);
  const std::uint64_t grids = layout.add<TileGrid>(counts.grids);
  const std::uint64_t strings = layout.add<char>(std::uint64_t{counts.strings} + 1);
  const std::uint64_t cells = layout.add<std::uint32_t>(counts.cells);
  const std::uint64_t numbers = layout.add<double>(counts.numbers);
  const std::uint64_t references = layout.add<MapResourceRef>(counts.references);
  const std::uint64_t slots = layout.add<PropertyValue>(counts.slots);
  std::byte* block = allocateBlock(layout.size());
  if (!block) {
    logError("OOM");
    return nullptr;
  }
  BlockOwner owner(block);
  MapData& data = *constructAt<MapData>(block, header, 1);
  data.layers = constructAt<MapLayer>(block, layers, counts.layers);
  data.objects = constructAt<MapObject>(block, objects, counts.objects);
  data.images = constructAt<MapImage>(block, images, counts.images);
  data.shapes = constructAt<MapShape>(block, shapes, counts.shapes);
  data.ranges = constructAt<TilesetRange>(block, ranges, counts.ranges);
  data.grids = constructAt<TileGrid>(block, grids, counts.grids);
  data.strings = constructAt<char>(block, strings, std::uint64_t{counts.strings} + 1);
  data.cells = constructAt<std::uint32_t>(block, cells, counts.cells);
  data.numbers = constructAt<double>(block, numbers, counts.numbers);
  data.references = constructAt<MapResourceRef>(block, references, counts.references);
  data.slots = constructAt<PropertyValue>(block, slots, counts.slots);
  data.objectCount = counts.objects;
  data.layerCount = counts.layers;
  data.rangeCount = counts.ranges;
  data.gridCount = counts.grids;
  data.imageCount = counts.images;
  data.referenceCount = counts.references;
  data.shapeCount = counts.shapes;
  data.stringSize = counts.strings;
  data.cellCount = counts.cells;
  data.numberCount = counts.numbers;
  data.slotCount = counts.slots;

  data.tileWidth = reader.readU16();
  data.tileHeight = reader.readU16();
  data.columnOrder = reader.readBit() ? 1 : 0;
  data.rowOrder = reader.readBit() ? 1 : 0;
  data.width = reader.readU32();
  data.height = reader.readU32();

  MapReader records(reader, data, counts);
  // Linking stands inside the try as well, because getResource can refuse a name read from the
  // entry.
  try {
    records.read();
    linkMapResources(data, map, records.rangeNames);
  } catch (const Corrupt&) {
    if (records.stringsShort)
      logError("OOM");
    else
      logWarning(map->name + " corrupt");
    return nullptr;
  } catch (const UnreadableResourceName&) {
    logWarning(map->name + " corrupt");
    return nullptr;
  }
  // Last step before the return, so that the failing paths above still free the block.
  owner.release();
  return &data;
}

void freeMapData(MapData* data) {
  if (data) freeBlock(data);
}

TilesetData* readTilesetData(BitReader& reader, Resource* tileset) {
  reader.readBit();  // flag A, not used
  reader.readBit();  // flag B, not used
  const bool perTile = reader.readBit();
  const std::uint32_t tileCount = perTile ? reader.readU32() : 0;
  // Each tile takes at least one byte of name.
  const std::int64_t left = reader.stream().size() - reader.stream().tell();
  if (reader.stream().failed() || left < 0 || tileCount > static_cast<std::uint64_t>(left)) {
    logWarning(tileset->name + " corrupt");
    return nullptr;
  }
  // An empty per-tile set takes the one-image form's single record, left
  // without a picture, so that no tile of its range is ever drawn.
  const std::uint64_t records = tileCount != 0 ? tileCount : 1;
  BlockLayout layout;
  const std::uint64_t header = layout.add<TilesetData>(1);
  const std::uint64_t tiles = layout.add<TilesetTile>(records);
  std::byte* block = allocateBlock(layout.size());
  if (!block) {
    logError("OOM");
    return nullptr;
  }
  BlockOwner owner(block);
  TilesetData& data = *constructAt<TilesetData>(block, header, 1);
  data.tiles = constructAt<TilesetTile>(block, tiles, records);
  // Stays 0 for an empty per-tile set too, although one tile record exists; readers must not take
  // it as the length of tiles.
  data.tileCount = tileCount;
  reader.readU16();  // two values, not used
  reader.readU16();

  // The picture's payload, once loaded; it stays while the hard dependency
  // holds. A name that cannot be read makes the entry corrupt.
  bool unreadableName = false;
  auto picture = [&](const std::string& name) -> const ImagePayload* {
    Resource* image = nullptr;
    try {
      image = getResource("Image", name);
    } catch (const UnreadableResourceName&) {
      // Noted and not rethrown: the tile gets no picture, reading goes on, and the test at the end
      // refuses the entry.
      unreadableName = true;
      return nullptr;
    }
    // Taken before the payload is read, since the pointer is kept in the tile after the lock is
    // gone.
    addHardResourceDependency(tileset, image);
    std::lock_guard lock(image->mutex);
    return static_cast<const ImagePayload*>(image->payload);
  };
  if (!perTile) {
    data.tiles[0].image = picture(reader.readCompactString());
    data.tileWidth = reader.readU16();
    data.tileHeight = reader.readU16();
    data.columns = reader.readU32();
    data.rows = reader.readU32();
    const std::uint16_t spacing = reader.readU16();
    data.margin = reader.readU16();
    // The distance between the starts of neighbouring tiles: 32 pixels wide with spacing 2 gives
    // 34. The margin is kept apart.
    data.strideX = static_cast<std::uint16_t>(data.tileWidth + spacing);
    data.strideY = static_cast<std::uint16_t>(data.tileHeight + spacing);
  } else {
    for (std::uint32_t i = 0; i < tileCount && !reader.stream().failed(); ++i) {
      TilesetTile& tile = data.tiles[i];
      tile.image = picture(reader.readCompactString());
      if (!tile.image) {
        // The tile's four floats are in the entry all the same; skipping their 16 bytes puts the
        // reader on the next tile's name.
        reader.stream().seekRelative(16);
        continue;
      }
      const float left = reader.readFloat(), right = reader.readFloat();
      const float top = reader.readFloat(), bottom = reader.readFloat();
      const auto width = static_cast<float>(tile.image->width);
      const auto height = static_cast<float>(tile.image->height);
      tile.x0 = left;
      // The entry measures from the top, the record from the bottom, so the edges swap: in a
      // picture 64 high, top 0 and bottom 16 become y0 = 48 and y1 = 64.
      tile.y0 = height - bottom;
      tile.x1 = right;
      tile.y1 = height - top;
      // The edges are compared exactly, so a rectangle a fraction short of the picture does not
      // count as whole.
      tile.wholeImage = tile.x0 == 0 && tile.y0 == 0 && tile.x1 == width && tile.y1 == height;
    }
  }
  if (reader.stream().failed() || unreadableName) {
    logWarning(tileset->name + " corrupt");
    return nullptr;
  }
  owner.release();
  return &data;
}

void freeTilesetData(TilesetData* data) {
  if (data) freeBlock(data);
}

}  // namespace qh
