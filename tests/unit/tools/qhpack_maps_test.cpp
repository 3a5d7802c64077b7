// The packer's tile maps: the fixture map (a one-image tileset with margin
// and spacing, an image collection, flipped cells, every object shape and
// property type, an object reference, an image layer in a group) read back
// with the engine's Map and Tileset kinds; chunk cutting; the refusals.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "graphics/map/map_data.h"
#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/support/map_test_support.h"
#include "tests/support/packer_folder.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

const std::string kFixture = std::string(QH_SOURCE_DIR) + "/tests/fixtures/projects/maps";

Json::Value readJson(const std::string& path) {
  std::ifstream file(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, file, &root, &errors)) << errors;
  return root;
}

// Signed area of x, y pairs; positive when counter-clockwise (y upward).
double areaOf(const MapShape& shape) {
  double area = 0;
  const int n = shape.numberCount / 2;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    area += shape.numbers[2 * i] * shape.numbers[2 * j + 1] -
            shape.numbers[2 * j] * shape.numbers[2 * i + 1];
  }
  return area / 2;
}

std::vector<double> numbersOf(const MapShape& shape) {
  return {shape.numbers, shape.numbers + shape.numberCount};
}

class PackedMaps : public test::PackerFolderTest {
 protected:
  void SetUp() override {
    PackerFolderTest::SetUp();
    test::resetTestKind();
    test::registerTestKinds();
    registerResourceKind("Script", test::detail::testEntryName, test::detail::loadTestEntry,
                         test::detail::releaseTestEntry);
    test::registerPictureSizeKind();
    test::registerMapKindsIn("maps/");
    startResourceServices(2);
  }
  void TearDown() override {
    for (Resource* held : held_) dropResourceReference(held);
    test::settleResources();
    shutdownResourceServices();
    PackerFolderTest::TearDown();
  }

  // The loaded payload of a resource packed into the mounted archive.
  template <typename T>
  const T* load(const char* kind, const std::string& name) {
    Resource* resource = getResource(kind, name);
    acquireResourceReference(resource);
    held_.push_back(resource);
    EXPECT_TRUE(test::settleResources());
    return static_cast<const T*>(test::payloadOf(resource));
  }

  // A project "p" of a Map folder "maps" holding the picture "t.png".
  void writeMapProject() {
    write("p/project.json",
          R"({"name": "m", "title": "M", "author": "A", "year": "2026", "version": "1",
              "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
              "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
              "resizable": true, "schemas": [], "languages": [""],
              "resources": {"Map": {"folder": "maps", "names": []}}})");
    write("p/main.lua", "return 1\n");
    std::filesystem::create_directories(folder.path() / "p/maps");
    std::filesystem::copy_file(kFixture + "/maps/b0.png", folder.path() / "p/maps/t.png");
  }

  std::vector<Resource*> held_;
};

TEST_F(PackedMaps, FixtureReadsBackAsTheEditorSavedIt) {
  const std::string archive = (folder.path() / "maps.qha").string();
  const test::ProcessResult packed = pack({archive, "--project", kFixture});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output, "");
  ASSERT_TRUE(mountSource(archive));
  const Json::Value json = readJson(kFixture + "/maps/forest.tmj");
  const MapData* map = load<MapData>("Map", "forest");
  ASSERT_NE(map, nullptr);

  EXPECT_EQ(map->width, json["width"].asUInt());
  EXPECT_EQ(map->height, json["height"].asUInt());
  EXPECT_EQ(map->tileWidth, 4);
  // Its render order is left-up: stored column 0 on the right, row 0 at the bottom.
  EXPECT_EQ(map->columnOrder, 0);
  EXPECT_EQ(map->rowOrder, 1);
  EXPECT_STREQ(map->className, "Solid");

  // Map properties in the editor's order, each in its own type.
  const PropertyList& p = map->properties;
  const Json::Value& props = json["properties"];
  ASSERT_EQ(p.count, props.size());
  for (std::uint16_t i = 0; i < p.count; ++i)
    EXPECT_EQ(p.names[i].string, props[i]["name"].asString());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.types), p.count),
            std::string("\x02\x00\x01\x01\x03\x06\x00\x04\x04\x05\x05", 11));
  EXPECT_STREQ(p.values[0].string, "Forest");
  EXPECT_EQ(p.values[1].number, -9.5);
  EXPECT_EQ(p.values[2].boolean, 1);
  EXPECT_EQ(p.values[3].boolean, 0);
  EXPECT_EQ(std::vector<int>(p.values[4].colour, p.values[4].colour + 4),
            (std::vector<int>{255, 0, 0, 128}));
  EXPECT_EQ(p.values[5].integer, 42u);
  EXPECT_EQ(p.values[6].number, -3);  // a negative int as a float
  EXPECT_EQ(p.values[7].file->resource, getResource("Image", "b0"));
  EXPECT_EQ(p.values[8].file->resource, getResource("Script", "Door"));
  EXPECT_EQ(p.values[8].file->dependency, 1);
  EXPECT_EQ(p.values[9].integer, 0u);  // object id 1: the first in map order
  EXPECT_EQ(p.values[10].integer, 6u);

  // Layers: the group flattened; the unnamed layer kept.
  ASSERT_EQ(map->layerCount, 4);
  EXPECT_STREQ(map->layers[0].name, "ground");
  EXPECT_STREQ(map->layers[1].className, "Solid");
  EXPECT_STREQ(map->layers[2].name, "");
  EXPECT_STREQ(map->layers[3].name, "sky");
  ASSERT_EQ(map->layers[0].properties.count, 1);
  EXPECT_EQ(map->layers[0].properties.values[0].integer, 3u);

  // The tile layer: one chunk image at the map's bottom-left corner.
  ASSERT_EQ(map->layers[0].imageCount, 1);
  const MapImage& chunk = map->layers[0].images[0];
  EXPECT_EQ(chunk.chunk, 0);
  EXPECT_EQ(chunk.x, 0);
  EXPECT_EQ(chunk.y, 0);
  EXPECT_EQ(chunk.image, getResource("Image", R"(forest{"chunk":"0"})"));
  ASSERT_EQ(map->gridCount, 1);
  const TileGrid& grid = map->grids[0];
  EXPECT_EQ(grid.columns, 4u);
  EXPECT_EQ(grid.rows, 3u);
  EXPECT_EQ(grid.pixelWidth, 16u);
  EXPECT_EQ(grid.pixelHeight, 12u);
  const Json::Value& data = json["layers"][0]["data"];
  ASSERT_EQ(data.size(), 12u);
  for (Json::ArrayIndex i = 0; i < data.size(); ++i)
    EXPECT_EQ(grid.cells[11 - i], data[i].asUInt());

  // The image layer: offsets of the layer and its group, placed by its bottom edge.
  ASSERT_EQ(map->layers[3].imageCount, 1);
  EXPECT_EQ(map->layers[3].images[0].image, getResource("Image", "sky"));
  EXPECT_EQ(map->layers[3].images[0].x, 1);
  EXPECT_EQ(map->layers[3].images[0].y, 12 - 2 - 3);

  // Objects in map order, y upward from the map's bottom edge.
  ASSERT_EQ(map->objectCount, 8u);
  const Json::Value& objects = json["layers"][1]["objects"];
  for (Json::ArrayIndex i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(i);
    const MapObject& object = map->objects[i];
    EXPECT_EQ(object.name, objects[i]["name"].asString());
    EXPECT_EQ(object.x, objects[i]["x"].asDouble());
    EXPECT_EQ(object.y, 12 - objects[i]["y"].asDouble());
  }
  const MapObject& box = map->objects[0];
  EXPECT_STREQ(box.className, "Door");
  EXPECT_STREQ(map->objects[5].className, "Door");  // the older "type"
  EXPECT_EQ(box.width, 4);
  EXPECT_EQ(box.height, 2);
  ASSERT_EQ(box.properties.count, 5);
  EXPECT_EQ(box.properties.values[3].integer, 1u);  // "target": object id 2
  ASSERT_EQ(box.shapeCount, 1);
  EXPECT_EQ(box.shapes[0].kind, 2);
  EXPECT_EQ(numbersOf(box.shapes[0]), (std::vector<double>{0, -2, 4, -2, 4, 0, 0, 0}));
  const MapShape& triangle = map->objects[1].shapes[0];
  EXPECT_EQ(triangle.kind, 2);
  EXPECT_GT(areaOf(triangle), 0);  // made counter-clockwise
  EXPECT_EQ(numbersOf(map->objects[2].shapes[0]), (std::vector<double>{0, 0, 2, 0, 2, -2}));
  EXPECT_EQ(map->objects[2].shapes[0].kind, 3);
  EXPECT_EQ(map->objects[3].shapes[0].kind, 1);
  EXPECT_EQ(numbersOf(map->objects[3].shapes[0]), (std::vector<double>{1, 1, -1}));
  EXPECT_EQ(map->objects[4].shapeCount, 0);  // a point
  EXPECT_EQ(map->objects[4].width, 0);
  // Turned a quarter clockwise in the editor: hanging left of its position.
  const MapShape& turned = map->objects[7].shapes[0];
  ASSERT_EQ(turned.numberCount, 8);
  EXPECT_GT(areaOf(turned), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_LE(turned.numbers[2 * i], 1e-6);
    EXPECT_GE(turned.numbers[2 * i], -1 - 1e-6);
    EXPECT_LE(turned.numbers[2 * i + 1], 1e-6);
    EXPECT_GE(turned.numbers[2 * i + 1], -2 - 1e-6);
  }

  // Tileset ranges by firstgid; both tilesets.
  ASSERT_EQ(map->rangeCount, 2);
  EXPECT_EQ(map->ranges[0].lastId, 4u);
  EXPECT_EQ(map->ranges[1].lastId, 6u);
  EXPECT_EQ(map->ranges[0].tileset, getResource("Tileset", "tiles"));
  const auto* sheet = load<TilesetData>("Tileset", "tiles");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->tileCount, 0u);
  EXPECT_EQ(sheet->columns, 2u);
  EXPECT_EQ(sheet->rows, 2u);
  EXPECT_EQ(sheet->strideX, 5);
  EXPECT_EQ(sheet->margin, 2);
  ASSERT_NE(sheet->tiles[0].image, nullptr);
  EXPECT_EQ(sheet->tiles[0].image->width, 13);
  const auto* bits = load<TilesetData>("Tileset", R"(forest{"i":"1"})");
  ASSERT_NE(bits, nullptr);
  ASSERT_EQ(bits->tileCount, 2u);
  EXPECT_EQ(bits->tiles[0].wholeImage, 1);
  EXPECT_EQ(bits->tiles[1].wholeImage, 0);
  EXPECT_EQ(bits->tiles[1].x0, 4);
  EXPECT_EQ(bits->tiles[1].x1, 8);
  EXPECT_EQ(bits->tiles[1].y0, 0);
  EXPECT_EQ(bits->tiles[1].y1, 4);
}

TEST_F(PackedMaps, LargeLayersAreCutIntoChunks) {
  const std::string archive = (folder.path() / "maps.qha").string();
  const test::ProcessResult packed = pack({archive, "--map-chunk", "3", "--project", kFixture});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  ASSERT_TRUE(mountSource(archive));
  const MapData* map = load<MapData>("Map", "forest");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->gridCount, 2);
  ASSERT_EQ(map->layers[0].imageCount, 2);
  EXPECT_EQ(map->grids[0].columns, 3u);
  EXPECT_EQ(map->grids[1].columns, 1u);
  EXPECT_EQ(map->grids[1].rows, 3u);
  EXPECT_EQ(map->layers[0].images[1].x, 12);
  EXPECT_EQ(map->layers[0].images[1].chunk, 1);
  // Column 3 of the editor's rows, bottom first (the map's order is left-up).
  EXPECT_EQ(std::vector<std::uint32_t>(map->grids[1].cells, map->grids[1].cells + 3),
            (std::vector<std::uint32_t>{0, 2, 0xC0000004u}));
}

TEST_F(PackedMaps, ChunksHoldTheNeighboursThatReachIntoThem) {
  writeMapProject();
  // Tile 1 two cells a side, tile 2 one; chunks of 2 x 2 cells.
  write("p/maps/reach.tmj", R"({"orientation": "orthogonal", "width": 5, "height": 3,
      "tilewidth": 4, "tileheight": 4, "tilesets": [{"firstgid": 1, "name": "s", "columns": 0,
        "tilecount": 2, "tilewidth": 8, "tileheight": 8, "tiles": [
          {"id": 0, "image": "t.png", "imagewidth": 8, "imageheight": 8},
          {"id": 1, "image": "t.png", "imagewidth": 4, "imageheight": 4}]}],
      "layers": [{"type": "tilelayer", "name": "g", "width": 5, "height": 3,
                  "data": [0, 0, 0, 0, 0,
                           0, 1, 2, 0, 0,
                           2, 2, 0, 1, 0]}]})");
  const test::ProcessResult packed = pack({"r.qha", "--map-chunk", "2", "--project", "p"});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output, "");
  ASSERT_TRUE(mountSource((folder.path() / "r.qha").string()));
  const MapData* map = load<MapData>("Map", "reach");
  ASSERT_NE(map, nullptr);
  // Each chunk's picture is its own cells; its grid adds the cells left of and
  // below it whose tiles reach in (others there are 0), in the editor's rows.
  const struct {
    float x, y;
    std::uint32_t columns, rows, pixelWidth, pixelHeight;
    std::vector<std::uint32_t> cells;
  } chunks[] = {
      {0, 4, 2, 2, 8, 8, {0, 0, 0, 1}},
      {8, 4, 3, 3, 8, 8, {0, 0, 0, 1, 2, 0, 0, 0, 1}},
      {16, 4, 2, 3, 4, 8, {0, 0, 0, 0, 1, 0}},  // only the neighbour's tile reaches it
      {0, 0, 2, 1, 8, 4, {2, 2}},
      {8, 0, 2, 1, 8, 4, {0, 1}},
      {16, 0, 2, 1, 4, 4, {1, 0}},
  };
  ASSERT_EQ(map->layerCount, 1);
  ASSERT_EQ(map->layers[0].imageCount, std::size(chunks));
  for (std::size_t i = 0; i < std::size(chunks); ++i) {
    SCOPED_TRACE(i);
    const MapImage& image = map->layers[0].images[i];
    EXPECT_EQ(image.x, chunks[i].x);
    EXPECT_EQ(image.y, chunks[i].y);
    ASSERT_LT(image.chunk, map->gridCount);
    const TileGrid& grid = map->grids[image.chunk];
    EXPECT_EQ(grid.columns, chunks[i].columns);
    EXPECT_EQ(grid.rows, chunks[i].rows);
    EXPECT_EQ(grid.pixelWidth, chunks[i].pixelWidth);
    EXPECT_EQ(grid.pixelHeight, chunks[i].pixelHeight);
    EXPECT_EQ(std::vector<std::uint32_t>(grid.cells, grid.cells + grid.columns * grid.rows),
              chunks[i].cells);
  }
}

TEST_F(PackedMaps, GridsAreStoredInTheRenderOrder) {
  writeMapProject();
  const struct {
    const char* order;
    std::uint8_t columnOrder, rowOrder;
    std::vector<std::uint32_t> cells;  // of the editor's rows 1 2 / 3 4
  } cases[] = {
      {"right-down", 1, 0, {1, 2, 3, 4}},
      {"right-up", 1, 1, {3, 4, 1, 2}},
      {"left-down", 0, 0, {2, 1, 4, 3}},
      {"left-up", 0, 1, {4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    write(std::string("p/maps/") + c.order + ".tmj",
          R"({"orientation": "orthogonal", "renderorder": ")" + std::string(c.order) +
              R"(", "width": 2, "height": 2, "tilewidth": 4, "tileheight": 4,
          "tilesets": [{"firstgid": 1, "name": "s", "image": "t.png", "imagewidth": 8,
            "imageheight": 8, "tilewidth": 4, "tileheight": 4, "columns": 2, "tilecount": 4,
            "margin": 0, "spacing": 0}],
          "layers": [{"type": "tilelayer", "name": "g", "width": 2, "height": 2,
                      "data": [1, 2, 3, 4]}]})");
  }
  const test::ProcessResult packed = pack({"o.qha", "--project", "p"});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output, "");
  ASSERT_TRUE(mountSource((folder.path() / "o.qha").string()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const MapData* map = load<MapData>("Map", c.order);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->columnOrder, c.columnOrder);
    EXPECT_EQ(map->rowOrder, c.rowOrder);
    ASSERT_EQ(map->gridCount, 1);
    EXPECT_EQ(std::vector<std::uint32_t>(map->grids[0].cells, map->grids[0].cells + 4), c.cells);
  }
}

TEST_F(PackedMaps, ATileOffsetMovesTheLayerAndItsTileObjects) {
  writeMapProject();
  // Cells of 4 px, 3 x 1; tileset "moved" (2 px left, 1 down in the editor)
  // has an 8 x 4 tile reaching a cell to the right; "still" has no offset.
  write("p/maps/moved.tmj", R"({"orientation": "orthogonal", "width": 3, "height": 1,
      "tilewidth": 4, "tileheight": 4, "tilesets": [
        {"firstgid": 1, "name": "moved", "columns": 0, "tilecount": 1, "tilewidth": 8,
         "tileheight": 4, "tileoffset": {"x": -2, "y": 1}, "tiles": [
          {"id": 0, "image": "t.png", "imagewidth": 8, "imageheight": 4}]},
        {"firstgid": 2, "name": "still", "image": "t.png", "imagewidth": 8, "imageheight": 8,
         "tilewidth": 4, "tileheight": 4, "columns": 2, "tilecount": 4, "margin": 0,
         "spacing": 0}],
      "layers": [{"type": "tilelayer", "name": "g", "width": 3, "height": 1, "data": [0, 0, 1]},
                 {"type": "objectgroup", "name": "o", "objects": [
                   {"id": 1, "gid": 1, "x": 4, "y": 4, "width": 8, "height": 4}]},
                 {"type": "tilelayer", "name": "mixed", "width": 3, "height": 1,
                  "data": [1, 2, 0]}]})");
  const test::ProcessResult packed = pack({"t.qha", "--project", "p"});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_NE(packed.output.find("moved.tmj: layer 'mixed': the tile offsets are left out"),
            std::string::npos)
      << packed.output;
  EXPECT_EQ(packed.output.find("layer 'g'"), std::string::npos) << packed.output;
  ASSERT_TRUE(mountSource((folder.path() / "t.qha").string()));
  const MapData* map = load<MapData>("Map", "moved");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->layerCount, 3);
  // The layer's chunk, moved; then the strip the move uncovers at the map's
  // right edge, 2 px wide, showing the tile that reaches into it.
  const struct {
    std::uint32_t layer;
    float x, y;
    std::uint32_t columns, pixelWidth;
    std::vector<std::uint32_t> cells;
  } images[] = {
      {0, -2, -1, 3, 12, {0, 0, 1}},
      {0, 10, -1, 2, 2, {1, 0}},
      {1, 2, -1, 1, 8, {1}},  // the tile object, from its position
      {2, 0, 0, 3, 12, {1, 2, 0}},
  };
  std::uint16_t seen[3] = {0, 0, 0};
  for (const auto& expected : images) {
    SCOPED_TRACE(std::to_string(expected.layer) + " " + std::to_string(expected.x));
    const MapLayer& layer = map->layers[expected.layer];
    ASSERT_LT(seen[expected.layer], layer.imageCount);
    const MapImage& image = layer.images[seen[expected.layer]++];
    EXPECT_EQ(image.x, expected.x);
    EXPECT_EQ(image.y, expected.y);
    ASSERT_LT(image.chunk, map->gridCount);
    const TileGrid& grid = map->grids[image.chunk];
    EXPECT_EQ(grid.columns, expected.columns);
    EXPECT_EQ(grid.pixelWidth, expected.pixelWidth);
    EXPECT_EQ(grid.pixelHeight, 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(grid.cells, grid.cells + grid.columns * grid.rows),
              expected.cells);
  }
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], map->layers[i].imageCount);
}

TEST_F(PackedMaps, ASharedTilesetIsWarnedAboutOnceByItsFile) {
  writeMapProject();
  write("p/maps/shared.tsj", R"({"name": "shared", "image": "t.png", "tilewidth": 4,
      "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0, "spacing": 0,
      "wangsets": []})");
  for (const char* map : {"p/maps/one.tmj", "p/maps/two.tmj"})
    write(map, R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
        "tileheight": 4, "tilesets": [{"firstgid": 1, "source": "shared.tsj"}],
        "layers": [{"type": "tilelayer", "name": "g", "width": 1, "height": 1, "data": [1]}]})");
  const std::string warning = "shared.tsj: tileset 'shared': Wang sets are left out";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"s.qha", "--project", "p"},
        std::vector<std::string>{"--list", "s.qha", "--project", "p"}}) {
    SCOPED_TRACE(args[0]);
    const test::ProcessResult packed = pack(args);
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    const std::size_t at = packed.output.find(warning);
    EXPECT_NE(at, std::string::npos) << packed.output;
    EXPECT_EQ(packed.output.find("Wang sets", at + warning.size()), std::string::npos)
        << packed.output;
  }
}

TEST_F(PackedMaps, WhatTheEngineCannotDrawIsRefusedByName) {
  const std::string tileset =
      R"("tilesets": [{"firstgid": 1, "name": "t", "image": "t.png", "tilewidth": 4,
          "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0, "spacing": 0}])";
  auto mapWith = [&](const std::string& orientation, const std::string& layer) {
    return R"({"orientation": ")" + orientation +
           R"(", "width": 1, "height": 1, "tilewidth": 4, "tileheight": 4, )" + tileset +
           R"(, "layers": [)" + layer + "]}";
  };
  // Nested past the reader's limit (the engine would refuse the whole map).
  const std::string deepName =
      R"(x{\"a\":)" + std::string(1100, '[') + std::string(1100, ']') + "}";
  // A map with `field` at its top level, and an empty image collection as
  // its second tileset (tile ids 2 and 3).
  auto withClass = [&](const std::string& field, const std::string& layer) {
    return R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
               "tileheight": 4, "tilesets": [{"firstgid": 1, "name": "t", "image": "t.png",
               "tilewidth": 4, "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0,
               "spacing": 0}, {"firstgid": 2, "name": "e", "tilecount": 0, "tiles": []},
               {"firstgid": 4, "name": "u", "image": "t.png", "tilewidth": 4,
               "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0, "spacing": 0}])" +
           (field.empty() ? "" : ", " + field) + R"(, "layers": [)" + layer + "]}";
  };
  auto infinite = [&](const std::string& chunk) {
    return R"({"orientation": "orthogonal", "infinite": true, "width": 1, "height": 1,
               "tilewidth": 4, "tileheight": 4, )" +
           tileset + R"(, "layers": [{"type": "tilelayer", "name": "g", "chunks": [)" + chunk +
           "]}]}";
  };
  // A map of `width` by `height` tiles.
  auto sized = [&](int width, int height, const std::string& layer) {
    return R"({"orientation": "orthogonal", "width": )" + std::to_string(width) +
           R"(, "height": )" + std::to_string(height) + R"(, "tilewidth": 4, "tileheight": 4, )" +
           tileset + R"(, "layers": [)" + layer + "]}";
  };
  auto objects = [](const std::string& object) {
    return R"({"type": "objectgroup", "name": "o", "objects": [)" + object + "]}";
  };
  const struct {
    const char* what;
    std::string map;
    const char* message;
  } cases[] = {
      {"isometric", mapWith("isometric", ""), "the orientation 'isometric'"},
      {"render order", withClass(R"("renderorder": "down-right")", ""),
       "the render order 'down-right' is none of right-down"},
      {"diagonal flip",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1, "height": 1,
                                 "data": [536870913]})"),
       "layer 'g': the tile at column 0, row 0 is flipped diagonally"},
      {"hexagonal turn",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1, "height": 1,
                                 "data": [268435457]})"),
       "is turned as a hexagonal tile"},
      {"oval", mapWith("orthogonal", objects(R"({"id": 1, "name": "egg", "x": 0, "y": 0,
                                                 "width": 2, "height": 3, "ellipse": true})")),
       "object 'egg' (id 1) is an ellipse that is not round"},
      {"class property", mapWith("orthogonal", objects(R"({"id": 1, "name": "c", "x": 0, "y": 0,
                                         "properties": [{"name": "p", "type": "class",
                                                         "value": {}}]})")),
       "property 'p' is class-typed"},
      {"int too large", mapWith("orthogonal", objects(R"({"id": 1, "name": "n", "x": 0, "y": 0,
                                         "properties": [{"name": "big", "type": "int",
                                                         "value": 4294967296}]})")),
       "property 'big' is beyond the range of its field"},
      {"inexact negative int",
       mapWith("orthogonal", objects(R"({"id": 1, "name": "n", "x": 0, "y": 0,
                                         "properties": [{"name": "low", "type": "int",
                                                         "value": -16777217}]})")),
       "property 'low' is beyond the range of its field"},
      // Numbers beyond their fields, and layers whose size is not their data's.
      {"object id", mapWith("orthogonal", objects(R"({"id": 1e300, "name": "n", "x": 0, "y": 0})")),
       "layer 'o' object 'n': \"id\" is beyond the range of its field"},
      {"object reference", mapWith("orthogonal", objects(R"({"id": 1, "name": "n", "x": 0, "y": 0,
                                         "properties": [{"name": "to", "type": "object",
                                                         "value": 1e300}]})")),
       "property 'to': \"value\" is beyond the range of its field"},
      {"huge layer",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1e12, "height": 1,
                                 "data": [1]})"),
       "layer 'g': \"width\" is beyond the range of its field"},
      // A finite layer has the map's size: another would be drawn cut or short.
      {"layer past the map",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1, "height": 2,
                                 "data": [1, 1]})"),
       "layer 'g' is 1 by 2 tiles, larger than the map's 1 by 1"},
      {"narrow layer",
       sized(2, 1, R"({"type": "tilelayer", "name": "floor", "width": 1, "height": 1,
                      "data": [1]})"),
       "layer 'floor' is 1 by 1 tiles, narrower than the map's 2 by 1"},
      {"short layer", sized(1, 3, R"({"type": "tilelayer", "name": "floor", "width": 1, "height": 2,
                      "data": [1, 1]})"),
       "layer 'floor' is 1 by 2 tiles, shorter than the map's 1 by 3"},
      {"missing tileset picture",
       R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
           "tileheight": 4, "tilesets": [{"firstgid": 1, "name": "t", "image": "../art/gone.png",
           "tilewidth": 4, "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0,
           "spacing": 0}], "layers": []})",
       "gone.png' is missing"},
      // A tileset file the map names: the map and the file both named.
      {"missing tileset file",
       R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
           "tileheight": 4, "tilesets": [{"firstgid": 1, "source": "gone.tsj"}], "layers": []})",
       "bad.tmj: tileset 0: the tileset '"},
      {"missing tileset file's name", R"({"orientation": "orthogonal", "width": 1, "height": 1,
           "tilewidth": 4, "tileheight": 4, "tilesets": [{"firstgid": 1, "source": "gone.tsj"}],
           "layers": []})",
       "maps/gone.tsj' is missing"},
      {"tileset file of no JSON",
       R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
           "tileheight": 4, "tilesets": [{"firstgid": 1, "source": "text.tsj"}], "layers": []})",
       "bad.tmj: tileset 0: "},
      {"short data",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1, "height": 1,
                                 "data": []})"),
       "layer 'g': \"data\" holds 0 tiles, not \"width\" 1 by \"height\" 1"},
      {"negative tile",
       mapWith("orthogonal", R"({"type": "tilelayer", "name": "g", "width": 1, "height": 1,
                                 "data": [-1]})"),
       "layer 'g': a tile value is beyond 32 bits"},
      {"chunk position", infinite(R"({"x": 1e300, "y": 0, "width": 1, "height": 1, "data": [1]})"),
       "layer 'g' chunk 0: \"x\" is beyond the range of its field"},
      {"chunk size", infinite(R"({"x": 0, "y": 0, "width": 70000, "height": 1, "data": [1]})"),
       "layer 'g' chunk 0: \"width\" is beyond the range of its field"},
      {"chunk data", infinite(R"({"x": 0, "y": 0, "width": 2, "height": 1, "data": [1]})"),
       "layer 'g' chunk 0: \"data\" holds 1 tiles, not \"width\" 2 by \"height\" 1"},
      // A file name the file system cannot take: a refusal, not an abort.
      // (Windows resolves such a path and only fails to find the file.)
      {"long file name",
       mapWith("orthogonal", objects(R"({"id": 1, "name": "n", "x": 0, "y": 0,
                                         "properties": [{"name": "f", "type": "file",
                                                         "value": ")" +
                                     std::string(5000, 'a') + R"(.png"}]})")),
#ifdef _WIN32
       "property 'f': the picture 'p/maps/aaaa"},
#else
       "property 'f': the path"},
#endif
      // Names the engine could not read.
      {"deep map class", withClass(R"("class": ")" + deepName + "\"", ""),
       "the map's class: the name 'x{"},
      {"deep layer class",
       mapWith("orthogonal", R"({"type": "objectgroup", "name": "o", "class": ")" + deepName +
                                 R"(", "objects": []})"),
       "layer 'o' class: the name 'x{"},
      {"deep object class",
       mapWith("orthogonal", objects(R"({"id": 1, "name": "n", "class": ")" + deepName +
                                     R"(", "x": 0, "y": 0})")),
       "layer 'o' object 'n' (id 1) class: the name 'x{"},
      // An image collection without tiles whose range a tile points into.
      {"empty tile collection", withClass("", R"({"type": "tilelayer", "name": "g", "width": 1,
                                                  "height": 1, "data": [2]})"),
       "layer 'g': the tile at column 0, row 0 is in the tileset 'bad{\"i\":\"1\"}', which holds"},
  };
  writeMapProject();
  write("p/maps/text.tsj", "tiles: 4\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("p/maps/bad.tmj", c.map);
    const test::ProcessResult packed = pack({"out.qha", "--project", "p"});
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_NE(packed.output.find("bad.tmj: "), std::string::npos) << packed.output;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
  }
}

// Pixels of a packed image entry, bottom row first, as the engine decodes them.
std::vector<std::uint8_t> decodedMapEntry(const std::string& entryName) {
  struct Destination final : ImageDestination {
    std::uint8_t* prepare(std::uint32_t w, std::uint32_t h) override {
      bytes.assign(std::size_t{w} * h * 4, 0xCD);
      return bytes.data();
    }
    std::vector<std::uint8_t> bytes;
  } destination;
  if (decodeImageEntry(openFile(entryName), 16384, destination) != 0) return {};
  return destination.bytes;
}

// The entry number `qhpack --list ARCHIVE --project DIR` gives the entry it
// names `what` ("Kind name"); "" when none.
std::string listedNumber(const std::string& listing, const std::string& what) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(" " + what)) return line.substr(0, line.find(' '));
  return "";
}

TEST_F(PackedMaps, KeyColourHiddenLayersAndObjectsAsTheEditorShowsThem) {
  write("p/project.json",
        R"({"name": "k", "title": "K", "author": "A", "year": "2026", "version": "1",
            "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
            "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
            "resizable": true, "schemas": [], "languages": [""],
            "resources": {"Script": {"folder": "scripts", "names": []},
                          "Map": {"folder": "maps", "names": []}}})");
  write("p/scripts/main.lua", "return 1\n");
  // 2 x 2 tiles of 4 px, red; the top-left pixel of each tile the key colour.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool key = x % 4 == 0 && y % 4 == 0;
      rgba.insert(rgba.end(), {255, 0, static_cast<std::uint8_t>(key ? 255 : 0), 255});
    }
  png_image picture;
  std::memset(&picture, 0, sizeof picture);
  picture.version = PNG_IMAGE_VERSION;
  picture.width = picture.height = 8;
  picture.format = PNG_FORMAT_RGBA;
  const std::string png = (folder.path() / "p/maps/key.png").string();
  std::filesystem::create_directories(folder.path() / "p/maps");
  ASSERT_TRUE(png_image_write_to_file(&picture, png.c_str(), 0, rgba.data(), 0, nullptr));
  write("p/maps/keyed.TMJ", R"({"orientation": "orthogonal", "renderorder": "right-down",
      "width": 3, "height": 1, "tilewidth": 4, "tileheight": 4,
      "tilesets": [{"firstgid": 1, "name": "key", "image": "key.png", "imagewidth": 8,
                    "imageheight": 8, "tilewidth": 4, "tileheight": 4, "columns": 2,
                    "tilecount": 4, "margin": 0, "spacing": 0, "transparentcolor": "#ff00ff"}],
      "layers": [
        {"type": "tilelayer", "name": "ground", "width": 3, "height": 1, "data": [1, 2, 3]},
        {"type": "tilelayer", "name": "hidden", "visible": false, "width": 3, "height": 1,
         "data": [4, 4, 4], "properties": [{"name": "secret", "type": "int", "value": 7}]},
        {"type": "objectgroup", "name": "things", "objects": [
          {"id": 1, "name": "crate", "gid": 2, "x": 0, "y": 4, "width": 4, "height": 4},
          {"id": 2, "name": "ghost", "class": "Nobody", "x": 1, "y": 1},
          {"id": 3, "name": "barrel", "gid": 3, "x": 4, "y": 4, "width": 8, "height": 8}]}]})");
  const test::ProcessResult packed = pack({"k.qha", "--project", "p"});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output.find("'crate'"), std::string::npos) << packed.output;
  EXPECT_NE(packed.output.find("keyed.TMJ: layer 'things' object 'barrel' (id 3): its tile is left "
                               "out, as the object is not the size of its tile"),
            std::string::npos)
      << packed.output;
  EXPECT_NE(packed.output.find("keyed.TMJ: layer 'things' object 'ghost' (id 2): the class "
                               "'Nobody' names no Script"),
            std::string::npos)
      << packed.output;
  const test::ProcessResult listed = pack({"--list", "k.qha", "--project", "p"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find(" Map keyed\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(" Project setup.dat\n"), std::string::npos) << listed.output;

  ASSERT_TRUE(mountSource((folder.path() / "k.qha").string()));
  const MapData* map = load<MapData>("Map", "keyed");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->layerCount, 3);
  EXPECT_EQ(map->layers[0].imageCount, 1);
  // The hidden layer draws nothing but keeps its property.
  EXPECT_EQ(map->layers[1].imageCount, 0);
  ASSERT_EQ(map->layers[1].properties.count, 1);
  EXPECT_EQ(map->layers[1].properties.values[0].integer, 7u);
  // The tile object: its tile a one-tile grid of its layer, standing on its
  // position (the map's bottom edge); its rectangle kept.
  ASSERT_EQ(map->gridCount, 2);
  ASSERT_EQ(map->layers[2].imageCount, 1);
  EXPECT_EQ(map->layers[2].images[0].chunk, 1);
  EXPECT_EQ(map->layers[2].images[0].x, 0);
  EXPECT_EQ(map->layers[2].images[0].y, 0);
  EXPECT_EQ(map->grids[1].columns, 1u);
  EXPECT_EQ(map->grids[1].pixelWidth, 4u);
  EXPECT_EQ(map->grids[1].pixelHeight, 4u);
  EXPECT_EQ(map->grids[1].cells[0], 2u);
  ASSERT_EQ(map->objectCount, 3u);
  ASSERT_EQ(map->objects[0].shapeCount, 1);
  EXPECT_EQ(numbersOf(map->objects[0].shapes[0]), (std::vector<double>{0, 0, 4, 0, 4, 4, 0, 4}));

  // The tileset shows a copy of its picture with the key colour transparent.
  const auto* tileset = load<TilesetData>("Tileset", R"(keyed{"i":"0"})");
  ASSERT_NE(tileset, nullptr);
  ASSERT_NE(tileset->tiles[0].image, nullptr);
  EXPECT_EQ(tileset->tiles[0].image->width, 8u);
  const std::string number = listedNumber(listed.output, "Image key#ff00ff");
  ASSERT_NE(number, "") << listed.output;
  const std::vector<std::uint8_t> pixels = decodedMapEntry(number);
  ASSERT_EQ(pixels.size(), 8u * 8 * 4);
  // Bottom row first: the file's top row is row 7. Blue, green, red, alpha.
  auto pixel = [&](int x, int fileRow) {
    const std::uint8_t* p = &pixels[((7 - fileRow) * 8 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(4, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(PackedMaps, WhatTheEntryCannotHoldIsWarnedByName) {
  writeMapProject();
  auto mapWith = [](const std::string& settings, const std::string& tilesetSettings,
                    const std::string& layer) {
    return R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 4,
               "tileheight": 4, )" +
           settings + R"("tilesets": [{"firstgid": 1, "name": "t", "image": "t.png",
               "tilewidth": 4, "tileheight": 4, "columns": 1, "tilecount": 1, "margin": 0,
               "spacing": 0)" +
           tilesetSettings + R"(}], "layers": [)" + layer + "]}";
  };
  auto tiles = [](const std::string& settings) {
    return R"({"type": "tilelayer", "name": "g", "width": 1, "height": 1, "data": [1])" + settings +
           "}";
  };
  std::string wide = R"({"type": "tilelayer", "name": "wide", "width": 4200, "height": 1,
                         "data": [1)";
  for (int i = 1; i < 4200; ++i) wide += ",0";
  wide += "]}";
  const struct {
    const char* what;
    std::string map;
    const char* message;
  } cases[] = {
      {"opacity", mapWith("", "", tiles(R"(, "opacity": 0.5)")),
       "layer 'g': the opacity 0.5 is left out"},
      {"opacity of a group",
       mapWith(
           "", "",
           R"({"type": "group", "name": "all", "opacity": 0.5, "layers": [)" + tiles("") + "]}"),
       "layer 'g': the opacity 0.5 is left out"},
      {"tint", mapWith("", "", tiles(R"(, "tintcolor": "#ff0000")")),
       "layer 'g': the tint colour is left out"},
      {"parallax", mapWith("", "", tiles(R"(, "parallaxx": 0.5)")),
       "layer 'g': the parallax factor is left out"},
      {"tile render size", mapWith("", R"(, "tilerendersize": "grid")", tiles("")),
       R"(tileset 'bad{"i":"0"}': the tile render size 'grid' is left out)"},
      {"repeated image layer",
       mapWith("", "", R"({"type": "imagelayer", "name": "sky", "image": "t.png",
                           "repeatx": true})"),
       "layer 'sky': the repetition is left out"},
      {"chunk image too large", mapWith(R"("width": 4200, )", "", wide),
       "layer 'wide': the chunk image at column 0, row 0: 16800x4 has a side above 16384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("p/maps/bad.tmj", c.map);
    const test::ProcessResult packed = pack({"out.qha", "--map-chunk", "4200", "--project", "p"});
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    EXPECT_NE(packed.output.find("bad.tmj: "), std::string::npos) << packed.output;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
  }
}

}  // namespace
}  // namespace qh
