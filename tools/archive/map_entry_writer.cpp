/*
 * Turns a map into one compressed entry, and a tileset into another of the same block format. A
 * map is first checked against the widths of its fields, then its texts are gathered, its records
 * counted, and everything is written to a bit stream in a fixed order before the whole is
 * compressed. The string table goes out ahead of the records that point into it, so each text must
 * be known by then; later add calls just look offsets up. A failure gives no bytes and a text in
 * `problem`.
 */
#include "tools/archive/map_entry_writer.h"

#include <map>

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"
#include "tools/archive/lz4_block_writer.h"

namespace qh::tools {
namespace {

constexpr std::uint64_t kMax16 = 0xFFFF;

// The map's string table: each text once, zero-terminated.
class StringTable {
 public:
  // The empty text takes offset 0, so unset names cost no room of their own.
  StringTable() { add(""); }
  std::uint32_t add(const std::string& text) {
    // A known text gives its old offset back. Behind the empty text at 0, "tree" gets 1 and the
    // next new text 6.
    if (auto it = offsets_.find(text); it != offsets_.end()) return it->second;
    const auto offset = static_cast<std::uint32_t>(table_.size());
    table_ += text;
    table_ += '\0';
    offsets_.emplace(text, offset);
    return offset;
  }
  const std::string& bytes() const { return table_; }

 private:
  std::string table_;
  std::map<std::string, std::uint32_t> offsets_;
};

// One character per property, in list order, so lists with the same run of types share one text in
// the table. Type 0 gives a NUL inside the text, which std::string keeps like other characters.
std::string typesOf(const std::vector<MapPropertySource>& properties) {
  std::string types;
  for (const MapPropertySource& property : properties) types += static_cast<char>(property.type);
  return types;
}

// Serves one write. The map is held by reference, and property lists are recognised by their
// address, so the source must stay in place and unchanged until write returns.
class MapWriter {
 public:
  explicit MapWriter(const MapSource& map) : map_(map) {
    writer_.setStream(StreamPtr(new GrowableMemoryWriter(bytes_)));
  }

  std::vector<std::uint8_t> write(std::string& problem) {
    // Comes first because the 16-bit casts further down would silently cut larger counts.
    problem = check();
    if (!problem.empty()) return {};
    collectStrings();
    // Summed in 64 bits, so that a total past 32 bits is seen below and does not wrap.
    std::uint64_t objects = 0, images = 0, shapes = 0, numbers = 0, cells = 0, slots = 0;
    auto countShapes = [&](const std::vector<MapShapeSource>& list) {
      shapes += list.size();
      for (const MapShapeSource& shape : list) numbers += shape.numbers.size();
    };
    // Two slots per property, on the map, the layers and the objects alike: three properties in
    // all make 6.
    slots += 2 * map_.properties.size();
    for (const MapLayerSource& layer : map_.layers) {
      objects += layer.objects.size();
      images += layer.images.size();
      slots += 2 * layer.properties.size();
      countShapes(layer.shapes);
    }
    for (const MapLayerSource& layer : map_.layers)
      for (const MapObjectSource& object : layer.objects) {
        countShapes(object.shapes);
        slots += 2 * object.properties.size();
      }
    for (const MapGridSource& grid : map_.grids) cells += grid.cells.size();
    // The layers were checked one by one, but this field holds their total: two layers with 40000
    // images each pass there and are refused here.
    if (images > kMax16) return fail(problem, "more than 65535 images");
    for (std::uint64_t count : {objects, shapes, numbers, cells, slots})
      if (count > 0xFFFFFFFFu) return fail(problem, "more records than the entry can count");

    writer_.writeI16(static_cast<std::uint16_t>(map_.layers.size()));
    writer_.writeI32(static_cast<std::uint32_t>(objects));
    writer_.writeI16(static_cast<std::uint16_t>(images));
    writer_.writeI32(static_cast<std::uint32_t>(shapes));
    writer_.writeI16(static_cast<std::uint16_t>(map_.ranges.size()));
    writer_.writeI16(static_cast<std::uint16_t>(map_.grids.size()));
    writer_.writeI32(static_cast<std::uint32_t>(strings_.bytes().size()));
    writer_.writeI32(static_cast<std::uint32_t>(cells));
    writer_.writeI32(static_cast<std::uint32_t>(numbers));
    writer_.writeI16(static_cast<std::uint16_t>(map_.references.size()));
    writer_.writeI32(static_cast<std::uint32_t>(slots));
    writer_.writeI16(map_.tileWidth);
    writer_.writeI16(map_.tileHeight);
    writer_.writeBit(map_.columnOrder);
    writer_.writeBit(map_.rowOrder);
    writer_.writeI32(map_.width);
    writer_.writeI32(map_.height);
    // From here on the table is fixed. A text that collectStrings missed would still get an offset
    // from add, but one past the end of what was written.
    writer_.stream().write(strings_.bytes().data(), strings_.bytes().size());

    // Numbers and shapes: the layers' shapes first, then the objects'.
    std::vector<const MapShapeSource*> order;
    for (const MapLayerSource& layer : map_.layers)
      for (const MapShapeSource& shape : layer.shapes) order.push_back(&shape);
    for (const MapLayerSource& layer : map_.layers)
      for (const MapObjectSource& object : layer.objects)
        for (const MapShapeSource& shape : object.shapes) order.push_back(&shape);
    // The numbers go out in one run ahead of the shape records. Both loops walk `order`, so the
    // run divides up by the counts of the records.
    for (const MapShapeSource* shape : order)
      for (float number : shape->numbers) writer_.writeFloat(number);
    writer_.writeI32(strings_.add(map_.className));
    writeProperties(map_.properties);
    for (const MapShapeSource* shape : order) {
      writer_.writeI8(shape->kind);
      // Kind 1 has exactly three numbers, as check made sure, so its count is left out.
      if (shape->kind != 1) writer_.writeI16(static_cast<std::uint16_t>(shape->numbers.size()));
    }
    for (const MapLayerSource& layer : map_.layers) {
      writer_.writeI32(strings_.add(layer.name));
      writer_.writeI32(strings_.add(layer.className));
      writer_.writeI32(static_cast<std::uint32_t>(layer.objects.size()));
      writer_.writeI16(static_cast<std::uint16_t>(layer.images.size()));
      writeProperties(layer.properties);
      writer_.writeI16(0);
      writer_.writeI32(static_cast<std::uint32_t>(layer.shapes.size()));
    }
    for (const MapLayerSource& layer : map_.layers)
      for (const MapObjectSource& object : layer.objects) {
        writer_.writeI32(strings_.add(object.name));
        writer_.writeI32(strings_.add(object.className));
        writer_.writeFloat(object.x);
        writer_.writeFloat(object.y);
        writer_.writeI16(static_cast<std::uint16_t>(object.shapes.size()));
        // The size is stored with at least one shape; the shape count just before it tells whether
        // it follows.
        if (!object.shapes.empty()) {
          writer_.writeFloat(object.width);
          writer_.writeFloat(object.height);
        }
        writeProperties(object.properties);
      }
    for (const MapLayerSource& layer : map_.layers)
      for (const MapImageSource& image : layer.images) {
        writer_.writeFloat(image.x);
        writer_.writeFloat(image.y);
        writer_.writeI16(image.chunk);
        // Chunk 0xFFFF marks an image given by name, and just then a name offset follows.
        // collectStrings tests the same value, and the two must stay alike.
        if (image.chunk == 0xFFFF) writer_.writeI32(strings_.add(image.name));
      }
    for (const MapReferenceSource& reference : map_.references) {
      writer_.writeI32(strings_.add(reference.kind));
      writer_.writeI32(strings_.add(reference.name));
    }
    for (const MapReferenceSource& reference : map_.references)
      writer_.writeBit(reference.dependency);
    for (const MapRangeSource& range : map_.ranges) {
      writer_.writeI32(range.lastId);
      writer_.writeCompactString(range.tileset);
    }
    for (const MapGridSource& grid : map_.grids) {
      writer_.writeI16(grid.columns);
      writer_.writeI16(grid.rows);
      writer_.writeI32(grid.pixelWidth);
      writer_.writeI32(grid.pixelHeight);
      // One width serves the whole grid, and cells are written low byte first: with code 2, cell
      // 0x0123 becomes 23, 01.
      const std::uint8_t code = cellCodeFor(grid.cells);
      writer_.writeI8(code);
      for (std::uint32_t cell : grid.cells) {
        writer_.writeI8(static_cast<std::uint8_t>(cell));
        if (code >= 2) writer_.writeI8(static_cast<std::uint8_t>(cell >> 8));
        if (code >= 3) writer_.writeI8(static_cast<std::uint8_t>(cell >> 16));
        if (code == 4) writer_.writeI8(static_cast<std::uint8_t>(cell >> 24));
      }
    }
    // The stream has to be closed before bytes_ is compressed.
    if (!writer_.close()) return fail(problem, "the map could not be written");
    std::vector<std::uint8_t> entry = encodeLz4Block(bytes_, kMapBlockFormat);
    if (entry.empty()) return fail(problem, "the map is too large for one entry");
    return entry;
  }

 private:
  static std::vector<std::uint8_t> fail(std::string& problem, std::string text) {
    problem = std::move(text);
    return {};
  }

  std::string check() const {
    if (map_.layers.size() > kMax16) return "more than 65535 layers";
    if (map_.references.size() > kMax16) return "more than 65535 file references";
    if (map_.ranges.size() > kMax16) return "more than 65535 tilesets";
    if (map_.grids.size() > kMax16) return "more than 65535 tile grids";
    auto shapesFit = [](const std::vector<MapShapeSource>& shapes) {
      for (const MapShapeSource& shape : shapes)
        if ((shape.kind == 1 && shape.numbers.size() != 3) || shape.numbers.size() > kMax16)
          return false;
      return true;
    };
    if (map_.properties.size() > kMax16) return "more than 65535 map properties";
    for (const MapLayerSource& layer : map_.layers) {
      if (layer.images.size() > kMax16 || layer.properties.size() > kMax16 ||
          !shapesFit(layer.shapes))
        return "layer '" + layer.name + "' holds more than its fields can count";
      for (const MapObjectSource& object : layer.objects)
        if (object.shapes.size() > kMax16 || object.properties.size() > kMax16 ||
            !shapesFit(object.shapes))
          return "object '" + object.name + "' holds more than its fields can count";
    }
    for (const MapGridSource& grid : map_.grids)
      if (grid.cells.size() != std::size_t{grid.columns} * grid.rows)
        return "a tile grid's cells do not fill it";
    return {};
  }

  // Every text before the table is written, so that offsets are final.
  void collectStrings() {
    auto properties = [&](const std::vector<MapPropertySource>& list) {
      // An empty list gets no entry in types_; writeProperties returns after the count in that
      // case and does not look for one.
      if (list.empty()) return;
      types_.emplace(&list, strings_.add(typesOf(list)));
      for (const MapPropertySource& property : list) {
        strings_.add(property.name);
        if (property.type == 2) strings_.add(property.text);
      }
    };
    strings_.add(map_.className);
    properties(map_.properties);
    for (const MapLayerSource& layer : map_.layers) {
      strings_.add(layer.name);
      strings_.add(layer.className);
      properties(layer.properties);
      for (const MapObjectSource& object : layer.objects) {
        strings_.add(object.name);
        strings_.add(object.className);
        properties(object.properties);
      }
      for (const MapImageSource& image : layer.images)
        if (image.chunk == 0xFFFF) strings_.add(image.name);
    }
    for (const MapReferenceSource& reference : map_.references) {
      strings_.add(reference.kind);
      strings_.add(reference.name);
    }
  }

  void writeProperties(const std::vector<MapPropertySource>& list) {
    writer_.writeI16(static_cast<std::uint16_t>(list.size()));
    if (list.empty()) return;
    writer_.writeI32(types_.at(&list));
    for (const MapPropertySource& property : list) {
      writer_.writeI32(strings_.add(property.name));
      // Each type has its own width, from one bit for type 1 to 32 bits for the default, so a
      // value can be read only by knowing its type from the text written above.
      switch (property.type) {
        case 0: writer_.writeFloat(static_cast<float>(property.number)); break;
        case 1: writer_.writeBit(property.boolean); break;
        case 2: writer_.writeI32(strings_.add(property.text)); break;
        case 3:
          for (std::uint8_t channel : property.colour) writer_.writeI8(channel);
          break;
        case 4: writer_.writeI16(static_cast<std::uint16_t>(property.integer)); break;
        default: writer_.writeI32(property.integer); break;
      }
    }
  }

  const MapSource& map_;
  StringTable strings_;
  std::map<const void*, std::uint32_t> types_;
  // Declared before writer_, whose stream writes into it, so it is destroyed after the writer.
  std::vector<std::uint8_t> bytes_;
  BitWriter writer_;
};

}  // namespace

// Gives the bytes needed per cell, 1 to 4. The cells are combined by OR, which can exceed the
// largest cell but has the same top bit, so the width is the same: 0xF0 and 0x10F give 0x1FF and
// code 2. No cells give 1.
std::uint8_t cellCodeFor(const std::vector<std::uint32_t>& cells) {
  std::uint32_t highest = 0;
  for (std::uint32_t cell : cells) highest |= cell;
  if (highest <= 0xFF) return 1;
  if (highest <= 0xFFFF) return 2;
  if (highest <= 0xFFFFFF) return 3;
  return 4;
}

std::vector<std::uint8_t> writeMapEntry(const MapSource& map, std::string& problem) {
  return MapWriter(map).write(problem);
}

std::vector<std::uint8_t> writeTilesetEntry(const TilesetSource& tileset) {
  std::vector<std::uint8_t> bytes;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  writer.writeBit(false);
  writer.writeBit(false);
  writer.writeBit(tileset.perTile);
  // The tile count stands in the head, while the tiles themselves come last; without `perTile` one
  // image and its grid measures take their place.
  if (tileset.perTile) writer.writeI32(static_cast<std::uint32_t>(tileset.tiles.size()));
  writer.writeI16(0);
  writer.writeI16(0);
  if (!tileset.perTile) {
    writer.writeCompactString(tileset.image);
    writer.writeI16(tileset.tileWidth);
    writer.writeI16(tileset.tileHeight);
    writer.writeI32(tileset.columns);
    writer.writeI32(tileset.rows);
    writer.writeI16(tileset.spacing);
    writer.writeI16(tileset.margin);
  } else {
    for (const TilesetTileSource& tile : tileset.tiles) {
      writer.writeCompactString(tile.image);
      for (float side : {tile.left, tile.right, tile.top, tile.bottom}) writer.writeFloat(side);
    }
  }
  // The stream is closed before the bytes are compressed. There is no error text here; an empty
  // result is the sign of failure.
  writer.close();
  return encodeLz4Block(bytes, kMapBlockFormat);
}

}  // namespace qh::tools
