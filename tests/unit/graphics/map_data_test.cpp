// Map and Tileset entries read into their payloads: a sample map with every
// record kind, the checks that refuse inconsistent counts and offsets, a
// truncation sweep, and both tileset forms.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/growable_memory_writer.h"
#include "core/log.h"
#include "core/stream.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_kind.h"
#include "graphics/map/map_reader.h"
#include "graphics/map/tile_drawing.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"
#include "tools/archive/lz4_block_writer.h"
#include "tools/archive/map_entry_writer.h"

namespace qh {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes entry fields with the engine's own bit writer.
class EntryWriter {
 public:
  // The stream appends to bytes_, which is declared before writer_ and so outlives it when the
  // object is destroyed.
  EntryWriter() { writer_.setStream(StreamPtr(new GrowableMemoryWriter(bytes_))); }
  // The comma operator drops the writer's result and returns this object, so that an entry reads
  // as one chain of fields in file order.
  EntryWriter& u8(std::uint32_t v) { return writer_.writeI8(static_cast<std::uint8_t>(v)), *this; }
  EntryWriter& u16(std::uint32_t v) {
    return writer_.writeI16(static_cast<std::uint16_t>(v)), *this;
  }
  EntryWriter& u32(std::uint32_t v) { return writer_.writeI32(v), *this; }
  EntryWriter& f32(float v) { return writer_.writeFloat(v), *this; }
  EntryWriter& bit(bool v) { return writer_.writeBit(v), *this; }
  EntryWriter& compact(const std::string& text) { return writer_.writeCompactString(text), *this; }
  // Goes to the stream directly, with neither length nor terminator: the string table's size
  // stands in the header instead.
  EntryWriter& raw(const std::string& text) {
    writer_.stream().write(text.data(), text.size());
    return *this;
  }
  Bytes bytes() {
    // The stream is let go before the copy is taken and nothing sets another, so this must be the
    // last call on a writer.
    writer_.setStream(nullptr);
    return bytes_;
  }

 private:
  Bytes bytes_;
  BitWriter writer_;
};

// The string table of a map being written: offsets of added strings.
class Strings {
 public:
  // Puts the empty string at offset 0, so that a name or class written as 0 reads as empty.
  Strings() { add(""); }
  std::uint32_t add(const std::string& text) {
    // Text added twice shares one offset, so the table grows only for new strings.
    if (auto it = offsets_.find(text); it != offsets_.end()) return it->second;
    // The offset is the table's size before the text goes in. After the empty string at 0, "Hero"
    // lands at 1 and, with its terminator, pushes "ground" to 6.
    const auto offset = static_cast<std::uint32_t>(table_.size());
    table_ += text;
    table_ += '\0';
    offsets_[text] = offset;
    return offset;
  }
  // Bytes that are not a string (property types).
  std::uint32_t addBytes(const std::string& bytes) {
    // No terminator is added and the offset is not remembered, so a later add() cannot be handed
    // these bytes as a string.
    const auto offset = static_cast<std::uint32_t>(table_.size());
    table_ += bytes;
    return offset;
  }
  const std::string& table() const { return table_; }

 private:
  std::string table_;
  std::map<std::string, std::uint32_t> offsets_;
};

// One count, sum or offset made inconsistent.
enum class Fault {
  // Each of the other values changes a single field in sampleMap, so a refusal can be traced to
  // one check.
  None,
  LayerObjectsOneTooMany,
  ShapeNumbersOneTooMany,
  GridCellsOneTooMany,
  PropertySlotsOneTooMany,
  StringOffsetAtT,
  TypesPastT,
  FileIndexAtF,
  ObjectIndexAtO,
  ChunkAtG,
};

// A map with every kind of record: one layer (a circle, two objects, a
// named and a chunk image), eight map properties of every type, an object
// with two shapes, two resource references, two tileset ranges and two grids.
Bytes sampleMap(Fault fault = Fault::None) {
  // The strings go in first because the header holds the table's size and later records hold
  // offsets into it.
  Strings s;
  const std::uint32_t mapClass = s.add("Hero"), layerName = s.add("ground"),
                      layerClass = s.add("Solid"), doorName = s.add("door"),
                      doorClass = s.add("Door"), trees = s.add("trees"), audio = s.add("Audio"),
                      boom = s.add("boom"), image = s.add("Image"), hero = s.add("hero"),
                      welcome = s.add("Welcome"), note = s.add("note"), hi = s.add("hi");
  const char* names[] = {"speed", "on", "off", "title", "tint", "file", "target", "count"};
  std::uint32_t nameOffsets[8];
  for (int i = 0; i < 8; ++i) nameOffsets[i] = s.add(names[i]);
  // The length is given because the first type byte is zero and would end a plain C string. The
  // types are, in order, number, two bools, string, colour, file, object and integer, matching the
  // values written below.
  const std::uint32_t mapTypes = s.addBytes(std::string("\x00\x01\x01\x02\x03\x04\x05\x06", 8));
  const std::uint32_t objectTypes = s.addBytes("\x02");
  // Taken after the last string is added. As the table's size, T is also the first offset outside
  // it, which the string fault uses.
  const auto T = static_cast<std::uint32_t>(s.table().size());

  EntryWriter w;
  const std::uint32_t objects = 2, grids = 2, references = 2;
  // The header's totals must agree with the records that follow: the 3 is the number of shapes,
  // one in the layer and two in the second object.
  w.u16(1).u32(objects).u16(2).u32(3).u16(2).u16(grids).u32(T);
  // 3 x 2 cells and 1 x 1 make 7. The fault declares 6, so the grids hold one more than the header
  // allows.
  w.u32(fault == Fault::GridCellsOneTooMany ? 6 : 7);  // cells
  // The circle takes 3 numbers, the polygon 6 and the chain 4.
  w.u32(13);                                           // numbers
  w.u16(references);
  // Two slots for each of nine properties, eight on the map and one on the second object. With 17
  // the last property no longer fits.
  w.u32(fault == Fault::PropertySlotsOneTooMany ? 17 : 18);  // slots
  w.u16(16).u16(16).bit(true).bit(false).u32(3).u32(2);
  w.raw(s.table());
  // Each number is its index plus a half, so a value read back shows where in the array it came
  // from.
  for (int i = 0; i < 13; ++i) w.f32(static_cast<float>(i) + 0.5f);
  w.u32(mapClass);
  // Map properties.
  w.u16(8).u32(fault == Fault::TypesPastT ? T - 7 : mapTypes);
  // Each property is a name offset and then a value whose size depends on its type. The types
  // fault starts the eight type bytes at T - 7, so that the last one falls just outside the table.
  w.u32(nameOffsets[0]).f32(2.5f);
  w.u32(nameOffsets[1]).bit(true);
  w.u32(nameOffsets[2]).bit(false);
  w.u32(nameOffsets[3]).u32(fault == Fault::StringOffsetAtT ? T : welcome);
  w.u32(nameOffsets[4]).u8(10).u8(20).u8(30).u8(40);
  // With two references the valid indexes are 0 and 1, so the count itself is the smallest one to
  // refuse. The object index below works the same way.
  w.u32(nameOffsets[5]).u16(fault == Fault::FileIndexAtF ? references : 1);
  w.u32(nameOffsets[6]).u32(fault == Fault::ObjectIndexAtO ? objects : 1);
  w.u32(nameOffsets[7]).u32(7);
  // Shapes: the layer's circle, then the second object's polygon and chain.
  w.u8(1);
  // The circle above carries no count because it takes three numbers. These kinds store theirs,
  // and the sums must stay within the header's 13: the fault makes it 3 + 6 + 5 = 14.
  w.u8(2).u16(6);
  w.u8(3).u16(fault == Fault::ShapeNumbersOneTooMany ? 5 : 4);
  // The layer.
  w.u32(layerName).u32(layerClass).u32(fault == Fault::LayerObjectsOneTooMany ? 3 : 2).u16(2);
  // The closing 1 is the layer's shape count, which claims the first shape written above.
  w.u16(0).u16(0xBEEF).u32(1);
  // Objects: one without shapes (no width or height), one with two.
  w.u32(doorName).u32(doorClass).f32(1.5f).f32(2).u16(0).u16(0);
  // Name and class are offset 0, the empty string. The shape count of 2 comes before width and
  // height because it decides whether they are present.
  w.u32(0).u32(0).f32(3).f32(4).u16(2).f32(5).f32(6);
  w.u16(1).u32(objectTypes).u32(note).u32(hi);
  // Images: named, then grid 0.
  w.f32(0).f32(0).u16(0xFFFF).u32(trees);
  // 0xFFFF above marks an image named by the string after it. Another value is a grid index with
  // no name behind it, so with two grids 2 is the first one out of range.
  w.f32(8).f32(9).u16(fault == Fault::ChunkAtG ? grids : 0);
  // References and their flags, sharing one byte.
  w.u32(audio).u32(boom).u32(image).u32(hero).bit(true).bit(false);
  // Tileset ranges.
  w.u32(10).compact("grass").u32(25).compact("rocks");
  // Grids: 3 x 2 cells of 3 bytes, then 1 x 1 of 4 bytes.
  w.u16(3).u16(2).u32(48).u32(32).u8(3);
  // The low byte comes first and then the upper two: 0xABCDEF is written as 0xEF and 0xABCD. The
  // narrowing in u8 drops the higher bits.
  for (std::uint32_t cell : {1u, 0u, 11u, 25u, 0xABCDEFu, 2u}) w.u8(cell).u16(cell >> 8);
  // A cell size of 0 here goes with four-byte cells, which leave room for the high bits of
  // 0x3000000A.
  w.u16(1).u16(1).u32(16).u32(16).u8(0).u32(0x3000000A);
  return w.bytes();
}

// Image payloads for tilesets: one shared 64 x 48 picture; "missing" has
// none. Shared, because the maps read here stay unreleased to the end, and
// with them the pictures they depend on.
ImagePayload fakePicture{nullptr, 64, 48};
// Returning null for "missing" gives the tileset tests an image resource without a payload.
void* loadFakePicture(const std::string&, Resource* resource) {
  return resource->name == "missing" ? nullptr : &fakePicture;
}
// Nothing to free: the payload is a static object shared by the images loaded here.
void releaseFakePicture(void*) {}

class MapEntries : public testing::Test {
 protected:
  // The tests hand entries straight to the readers, so these are the kinds they need set up:
  // tilesets with the default functions, and images whose size is known without decoding a
  // picture.
  void SetUp() override {
    registerResourceKind("Tileset", defaultEntryName, defaultKindLoad, defaultKindRelease);
    registerResourceKind("Image", defaultEntryName, loadFakePicture, releaseFakePicture);
    startResourceServices(2);
  }
  void TearDown() override { shutdownResourceServices(); }

  // Returns null when the entry is refused. Otherwise the caller owns the map and passes it to
  // freeMapData. The resource's name matters: its parameters act as options, and warnings quote
  // it.
  static MapData* read(const Bytes& bytes, const std::string& name = "forest") {
    BitReader reader;
    reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
    return readMapData(reader, getResource("Map", name));
  }
  // Works like read(), but the resource is always "grass", the name the tileset warnings are
  // checked for. The result goes to freeTilesetData.
  static TilesetData* readTileset(const Bytes& bytes) {
    BitReader reader;
    reader.setStream(openBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), false));
    return readTilesetData(reader, getResource("Tileset", "grass"));
  }
  test::CapturedOutput output;
};

// Looks in one direction, from the dependent to what it needs, and holds referenceMutex while it
// reads the set.
bool dependsOn(Resource* dependent, Resource* dependency) {
  std::lock_guard lock(referenceMutex);
  return dependent->dependencies.contains(dependency);
}

TEST_F(MapEntries, SampleMapReadsAsWritten) {
  MapData* map = read(sampleMap());
  ASSERT_NE(map, nullptr) << output.text();
  Resource* forest = getResource("Map", "forest");
  EXPECT_EQ(map->tileWidth, 16);
  EXPECT_EQ(map->columnOrder, 1);
  EXPECT_EQ(map->rowOrder, 0);
  EXPECT_EQ(map->width, 3u);
  EXPECT_EQ(map->height, 2u);
  EXPECT_STREQ(map->className, "Hero");
  // Class names on the map, its layers and its objects each make the map depend on a Script of
  // that name.
  EXPECT_TRUE(dependsOn(forest, getResource("Script", "Hero")));
  EXPECT_TRUE(dependsOn(forest, getResource("Script", "Solid")));
  EXPECT_TRUE(dependsOn(forest, getResource("Script", "Door")));

  const PropertyList& p = map->properties;
  ASSERT_EQ(p.count, 8);
  EXPECT_STREQ(p.names[0].string, "speed");
  EXPECT_EQ(p.values[0].number, 2.5);
  EXPECT_EQ(p.values[1].boolean, 1);  // two bools, each in a byte of its own
  EXPECT_EQ(p.values[2].boolean, 0);
  EXPECT_STREQ(p.values[3].string, "Welcome");
  EXPECT_EQ(std::memcmp(p.values[4].colour, "\x0A\x14\x1E\x28", 4), 0);
  // A file index is turned into a pointer into the map's own references, whereas the object index
  // below stays a number.
  EXPECT_EQ(p.values[5].file, &map->references[1]);
  EXPECT_EQ(p.values[6].integer, 1u);
  EXPECT_EQ(p.values[7].integer, 7u);

  const MapLayer& layer = map->layers[0];
  EXPECT_STREQ(layer.name, "ground");
  EXPECT_EQ(layer.objects, map->objects);
  EXPECT_EQ(layer.objectCount, 2u);
  ASSERT_EQ(layer.shapeCount, 1u);
  EXPECT_EQ(layer.shapes[0].kind, 1);
  EXPECT_EQ(layer.shapes[0].numberCount, 3);
  EXPECT_EQ(layer.shapes[0].numbers[0], 0.5);
  const MapObject& door = map->objects[0];
  EXPECT_EQ(door.x, 1.5);
  // The entry holds no size for an object without shapes, so the reader has to supply the zeros.
  EXPECT_EQ(door.width, 0);
  EXPECT_EQ(door.height, 0);
  EXPECT_EQ(door.shapeCount, 0);
  const MapObject& second = map->objects[1];
  EXPECT_EQ(second.width, 5);
  ASSERT_EQ(second.shapeCount, 2);
  EXPECT_EQ(second.shapes, map->shapes + 1);  // after the layer's shapes
  // The layer's circle used the first three numbers, so the polygon starts at 3. The chain follows
  // at 3 + 6 = 9, and its fourth number is index 12, hence 12.5.
  EXPECT_EQ(second.shapes[0].numbers, map->numbers + 3);
  EXPECT_EQ(second.shapes[1].numbers[3], 12.5);
  ASSERT_EQ(second.properties.count, 1);
  EXPECT_STREQ(second.properties.values[0].string, "hi");

  EXPECT_EQ(map->images[0].image, getResource("Image", "trees"));
  EXPECT_EQ(map->images[1].chunk, 0);
  // The chunk's image name is built from the map's name, with the grid index as text in its
  // parameters.
  EXPECT_EQ(map->images[1].image, getResource("Image", R"(forest{"chunk":"0"})"));
  EXPECT_TRUE(dependsOn(forest, map->images[1].image));

  EXPECT_EQ(map->references[0].resource, getResource("Audio", "boom"));
  // The flag bit after the references decides this: the first was written true and becomes a
  // dependency, the second false and does not.
  EXPECT_TRUE(dependsOn(forest, map->references[0].resource));
  EXPECT_FALSE(dependsOn(forest, map->references[1].resource));

  ASSERT_EQ(map->rangeCount, 2);
  // The entry stores only last ids. The first range starts at 1 and the next one follows the id
  // before it, so 10 and 25 give 1 to 10 and 11 to 25.
  EXPECT_EQ(map->ranges[0].firstId, 1u);
  EXPECT_EQ(map->ranges[0].lastId, 10u);
  EXPECT_EQ(map->ranges[1].firstId, 11u);
  EXPECT_EQ(map->ranges[1].lastId, 25u);
  EXPECT_EQ(map->ranges[1].tileset, getResource("Tileset", "rocks"));
  // The tileset is already loaded when the read returns, with no separate wait.
  EXPECT_EQ(test::stateOf(map->ranges[1].tileset), ResourceState::Loaded);

  ASSERT_EQ(map->gridCount, 2);
  EXPECT_EQ(map->grids[0].pixelWidth, 48u);
  EXPECT_EQ(std::vector<std::uint32_t>(map->grids[0].cells, map->grids[0].cells + 6),
            (std::vector<std::uint32_t>{1, 0, 11, 25, 0xABCDEF, 2}));
  EXPECT_EQ(map->grids[1].cells[0], 0x3000000Au);
  EXPECT_EQ(output.text().find("corrupt"), std::string::npos);
  freeMapData(map);
}

TEST_F(MapEntries, RenderChunksNotTrueLeavesChunkImagesOut) {
  // A text other than "true" turns chunks off just as false does. Images with a name of their own
  // are not affected.
  for (const char* name : {R"(forest{"renderChunks":false})", R"(forest{"renderChunks":"no"})"}) {
    MapData* map = read(sampleMap(), name);
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map->images[0].image, nullptr);
    EXPECT_EQ(map->images[1].image, nullptr) << name;
    freeMapData(map);
  }
  // An array has no text: the default, chunks rendered.
  MapData* map = read(sampleMap(), R"(forest{"renderChunks":[false]})");
  ASSERT_NE(map, nullptr);
  // The option does not carry over: the chunk's name is built on plain "forest".
  EXPECT_EQ(map->images[1].image, getResource("Image", R"(forest{"chunk":"0"})"));
  freeMapData(map);
}

TEST_F(MapEntries, EmptyMapLoads) {
  EntryWriter w;
  // The string table holds only the empty string, which the class names.
  w.u16(0).u32(0).u16(0).u32(0).u16(0).u16(0).u32(1).u32(0).u32(0).u16(0).u32(0);
  // After the two zero sizes, the single zero byte is the whole string table, whose size of 1
  // stands in the header. The class offset and a property count of zero end the entry.
  w.u16(8).u16(8).bit(false).bit(true).u32(0).u32(0).u8(0).u32(0).u16(0);
  MapData* map = read(w.bytes());
  ASSERT_NE(map, nullptr) << output.text();
  EXPECT_EQ(map->rangeCount, 0);
  EXPECT_EQ(map->gridCount, 0);
  EXPECT_EQ(map->rowOrder, 1);
  EXPECT_STREQ(map->className, "");  // offset 0 of an empty table: the forced zero
  freeMapData(map);
}

TEST_F(MapEntries, InconsistentCountsAndOffsetsAreRefused) {
  const std::pair<const char*, Fault> cases[] = {
      {"layer objects", Fault::LayerObjectsOneTooMany},
      {"shape numbers", Fault::ShapeNumbersOneTooMany},
      {"grid cells", Fault::GridCellsOneTooMany},
      {"property slots", Fault::PropertySlotsOneTooMany},
      {"string offset at T", Fault::StringOffsetAtT},
      {"types string past T", Fault::TypesPastT},
      {"file index at F", Fault::FileIndexAtF},
      {"object index at O", Fault::ObjectIndexAtO},
      {"chunk at G", Fault::ChunkAtG},
  };
  for (const auto& [what, fault] : cases) {
    SCOPED_TRACE(what);
    rotateLogRepeats(), rotateLogRepeats();  // the same line again next case
    // Drops earlier output, so that the comparison below proves exactly one warning was logged.
    output.take();
    EXPECT_EQ(read(sampleMap(fault)), nullptr);
    EXPECT_EQ(output.take(), "WARNING: forest corrupt\n");
  }
  // Header counts of 2^32 - 1 in a 60-byte entry: refused before allocating.
  EntryWriter w;
  w.u16(0xFFFF).u32(0xFFFFFFFF).u16(0xFFFF).u32(0xFFFFFFFF).u16(0xFFFF).u16(0xFFFF);
  w.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(0xFFFF).u32(0xFFFFFFFF);
  Bytes big = w.bytes();
  // The eleven counts take 34 bytes, and zeros fill the entry up to 60, so the header itself can
  // be read in full and the refusal has to come from the counts.
  big.resize(60);
  rotateLogRepeats(), rotateLogRepeats();
  EXPECT_EQ(read(big), nullptr);
  EXPECT_EQ(output.take(), "WARNING: forest corrupt\n");
}

TEST_F(MapEntries, EveryTruncationIsRefused) {
  const Bytes whole = sampleMap();
  // Stops one byte short of the full entry, which is the one length that must load.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + length)), nullptr);
  }
  // A count taken from a cut entry must be refused by comparing it with the bytes left, not by an
  // allocation that fails.
  EXPECT_EQ(output.text().find("OOM"), std::string::npos);
}

TEST_F(MapEntries, TilesetForms) {
  EntryWriter one;
  // The third bit is clear for a single sheet and set for one picture per tile, and it decides the
  // layout of what follows.
  one.bit(false).bit(false).bit(false).u16(0).u16(0).compact("sheet");
  one.u16(16).u16(16).u32(4).u32(3).u16(2).u16(1);
  TilesetData* sheet = readTileset(one.bytes());
  ASSERT_NE(sheet, nullptr) << output.text();
  // A sheet reports no tiles of its own, yet tiles[0] exists and holds the sheet's picture.
  EXPECT_EQ(sheet->tileCount, 0u);
  ASSERT_NE(sheet->tiles[0].image, nullptr);
  EXPECT_EQ(sheet->tiles[0].image->width, 64);
  EXPECT_EQ(sheet->columns, 4u);
  EXPECT_EQ(sheet->rows, 3u);
  // The stride is the tile size plus the spacing, 16 + 2. The margin is kept apart from it.
  EXPECT_EQ(sheet->strideX, 18);
  EXPECT_EQ(sheet->strideY, 18);
  EXPECT_EQ(sheet->margin, 1);
  freeTilesetData(sheet);

  // Per tile: the whole picture, a part of it, and a picture without data
  // whose rectangle is skipped.
  EntryWriter perTile;
  perTile.bit(true).bit(true).bit(true).u32(3).u16(0).u16(0);
  // The rectangle is stored as left, right, then the two y values. From 0 to 64 and 0 to 48 it
  // covers the fake picture, which makes the tile a whole image.
  perTile.compact("a").f32(0).f32(64).f32(0).f32(48);
  perTile.compact("b").f32(8).f32(24).f32(4).f32(20);
  perTile.compact("missing").f32(1).f32(2).f32(3).f32(4);
  TilesetData* tiles = readTileset(perTile.bytes());
  ASSERT_NE(tiles, nullptr) << output.text();
  ASSERT_EQ(tiles->tileCount, 3u);
  EXPECT_EQ(tiles->tiles[0].wholeImage, 1);
  const TilesetTile& part = tiles->tiles[1];
  EXPECT_EQ(part.wholeImage, 0);
  EXPECT_EQ(part.x0, 8);
  // The y values are measured from the other edge of the picture, so they swap places: 4 and 20 in
  // a height of 48 become 28 and 44.
  EXPECT_EQ(part.y0, 48 - 20);
  EXPECT_EQ(part.x1, 24);
  EXPECT_EQ(part.y1, 48 - 4);
  // The tile keeps its place without a picture, so the ids of tiles after it would not shift.
  EXPECT_EQ(tiles->tiles[2].image, nullptr);
  freeTilesetData(tiles);

  // A tile count the entry cannot hold is refused before allocating.
  EntryWriter huge;
  huge.bit(false).bit(false).bit(true).u32(0xFFFFFFFF).u16(0).u16(0);
  EXPECT_EQ(readTileset(huge.bytes()), nullptr);
  EXPECT_NE(output.text().find("WARNING: grass corrupt"), std::string::npos);
}

TEST_F(MapEntries, LoadMapOpensTheBlockAndReportsWhatIsWrong) {
  test::TempFolder folder;
  // Sources are global, so earlier ones are cleared to make the lookups below depend on this
  // folder alone.
  clearSources();
  ASSERT_TRUE(mountSource(folder.path().string()));
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before anything loads it.
  auto writeEntry = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  writeEntry("good", tools::encodeLz4Block(sampleMap(), kMapBlockFormat));
  writeEntry("bad", {0x10, 0x05, 0xFF});
  output.take();
  void* map = loadMap("good", getResource("Map", "forest"));
  ASSERT_NE(map, nullptr) << output.text();
  EXPECT_EQ(static_cast<MapData*>(map)->layerCount, 1);
  releaseMap(map);
  // Releasing null has to be harmless, since a failed load returns null.
  releaseMap(nullptr);
  EXPECT_EQ(loadMap("none", getResource("Map", "lost")), nullptr);
  EXPECT_EQ(loadMap("bad", getResource("Map", "broken")), nullptr);
  // The warnings quote the resource's name, not the entry's: "none" is reported as lost and "bad"
  // as broken.
  EXPECT_EQ(output.take(), "WARNING: Could not open lost\nWARNING: broken corrupt\n");
  clearSources();
}

// Counts what a tile draws.
class CountingSurface : public TileSurface {
 public:
  void pushTransform() override {}
  void popTransform() override {}
  void translate(double, double) override {}
  void scale(double, double) override {}
  // Both ways of drawing, part of a picture or all of it, add to the same count.
  void drawImageQuad(const ImagePayload&, float, float, float, float) override { ++drawn; }
  void drawImage(const ImagePayload&) override { ++drawn; }
  int drawn = 0;
};

TEST_F(MapEntries, EmptyPerTileTilesetDrawsNothingOfItsRange) {
  tools::TilesetSource empty;
  empty.perTile = true;
  const Bytes entry = tools::writeTilesetEntry(empty);
  // The writer returns a packed block while readTileset expects plain fields, so the block is
  // opened here first.
  BitReader block;
  block.setStream(openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false));
  Lz4Block bytes = block.readLz4Block(kMapBlockFormat);
  ASSERT_TRUE(bytes);
  TilesetData* tileset = readTileset(Bytes(bytes.bytes.get(), bytes.bytes.get() + bytes.size));
  ASSERT_NE(tileset, nullptr) << output.text();
  EXPECT_EQ(tileset->tileCount, 0u);
  // Even with no tiles there is one element to look at, and its missing image is what tells this
  // tileset from a single sheet.
  EXPECT_EQ(tileset->tiles[0].image, nullptr);
  Resource* grass = getResource("Tileset", "grass");
  // Swaps the hand-read tileset into the resource that drawing looks at, and keeps the loaded
  // payload to put back.
  void* loaded = std::exchange(grass->payload, tileset);
  const TilesetRange range{1, 5, grass};
  // The first, a middle and the last id of the range 1 to 5. The slot lives inside the loop, so it
  // is gone before the payload changes again.
  for (std::uint32_t id : {1u, 3u, 5u}) {
    CountingSurface surface;
    LockedTileset slot;
    drawMapTile(surface, &range, 1, id, slot);
    EXPECT_EQ(surface.drawn, 0) << id;
  }
  // Must come before the free below, or the resource would be left pointing at freed memory when
  // the services shut down.
  grass->payload = loaded;
  freeTilesetData(tileset);
}

// Names whose parameters nest too deep to read make the entry corrupt; the
// block read so far is freed (the sanitizer runs see a leak otherwise).
TEST_F(MapEntries, NamesNestedTooDeepMakeTheEntryCorrupt) {
  // The brackets balance, so depth is the only thing wrong with the name: 1100 nested arrays,
  // where jsoncpp's reader stops at 1000 by default.
  const std::string deep = "x{\"a\":" + std::string(1100, '[') + std::string(1100, ']') + "}";
  // A small valid map with one of each record that the cases below rename.
  auto baseMap = [] {
    tools::MapSource map;
    map.tileWidth = map.tileHeight = 16;
    map.width = map.height = 1;
    map.layers.resize(1);
    map.layers[0].name = "ground";
    map.layers[0].objects.resize(1);
    map.layers[0].images.push_back({0, 0, 0xFFFF, "trees"});
    map.references.push_back({"Audio", "boom", true});
    map.ranges.push_back({4, "rocks"});
    return map;
  };
  // Each case puts the deep name in a different place, so the reader fails after a different
  // amount has been read and has to free just that much.
  const std::pair<const char*, std::function<void(tools::MapSource&)>> mapCases[] = {
      {"map class", [&](auto& m) { m.className = deep; }},
      {"layer class", [&](auto& m) { m.layers[0].className = deep; }},
      {"object class", [&](auto& m) { m.layers[0].objects[0].className = deep; }},
      {"named image", [&](auto& m) { m.layers[0].images[0].name = deep; }},
      {"reference", [&](auto& m) { m.references[0].name = deep; }},
      {"tileset", [&](auto& m) { m.ranges[0].tileset = deep; }},
  };
  test::TempFolder folder;
  clearSources();
  ASSERT_TRUE(mountSource(folder.path().string()));
  auto writeEntry = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  std::string problem;
  // The unchanged map must load first, otherwise the refusals below could have some other cause.
  writeEntry("sound", tools::writeMapEntry(baseMap(), problem));
  ASSERT_EQ(problem, "");
  void* sound = loadMap("sound", getResource("Map", "forest"));
  ASSERT_NE(sound, nullptr) << output.text();
  releaseMap(sound);
  for (const auto& [what, change] : mapCases) {
    SCOPED_TRACE(what);
    // A fresh map for each case keeps an earlier deep name from causing the refusal.
    tools::MapSource map = baseMap();
    change(map);
    writeEntry("deep", tools::writeMapEntry(map, problem));
    // The writer accepts the deep name, so it is the loader that has to refuse it.
    ASSERT_EQ(problem, "");
    rotateLogRepeats(), rotateLogRepeats();
    output.take();
    EXPECT_EQ(loadMap("deep", getResource("Map", "forest")), nullptr);
    EXPECT_EQ(output.take(), "WARNING: forest corrupt\n");
  }
  tools::TilesetSource sheet;
  sheet.image = deep;
  tools::TilesetSource tiles;
  tiles.perTile = true;
  // The first tile is good, so the failure comes when one tile has already been read.
  tiles.tiles = {{"a", 0, 64, 0, 48}, {deep, 0, 64, 0, 48}};
  for (const tools::TilesetSource& tileset : {sheet, tiles}) {
    SCOPED_TRACE(tileset.perTile);
    writeEntry("deep", tools::writeTilesetEntry(tileset));
    rotateLogRepeats(), rotateLogRepeats();
    output.take();
    EXPECT_EQ(loadTileset("deep", getResource("Tileset", "grass")), nullptr);
    EXPECT_EQ(output.take(), "WARNING: grass corrupt\n");
  }
  clearSources();
}

TEST(MapEntryNames, PrefixesAndTheTilesetIndex) {
  EXPECT_EQ(mapEntryPrefix().size(), 11u);
  EXPECT_EQ(tilesetEntryPrefix().size(), 11u);
  EXPECT_EQ(mapEntryNameFor("maps/forest"), mapEntryPrefix() + "maps/forest");
  Json::Value parameters;
  parseResourceName(R"(t{"i":3})", parameters);
  // The index is appended straight after the name, with no separator.
  EXPECT_EQ(tilesetEntryNameFor("maps/t", parameters), tilesetEntryPrefix() + "maps/t3");
  // Parsing again replaces the earlier parameters. An array has no text, so no index is added, the
  // same as with no parameters at all.
  parseResourceName(R"(t{"i":[3]})", parameters);
  EXPECT_EQ(tilesetEntryNameFor("maps/t", parameters), tilesetEntryPrefix() + "maps/t");
  EXPECT_EQ(tilesetEntryNameFor("maps/t", Json::Value()), tilesetEntryPrefix() + "maps/t");
}

}  // namespace
}  // namespace qh
