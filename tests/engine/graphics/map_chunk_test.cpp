// Tile maps drawn for real: the fixture map's chunk Image rendered on a
// loader thread and read back as the editor shows it (asymmetric tiles,
// flipped cells in place, margin and spacing skipped), chunks that cannot be
// made, a packed tileset picture taller than its tiles with a key colour,
// tiles larger than the grid overlapping, inside a chunk and across chunk
// edges (the whole map against the editor's rule, at several chunk sizes,
// finite and infinite), and drawTile and drawTileAt into a canvas.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/entry_name.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/image/image_kind.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_lua.h"
#include "graphics/map/tile_drawing.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource_handle.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/map_test_support.h"
#include "tests/support/script_test_support.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/map_entry_writer.h"

namespace qh {
namespace {

using test::Pixel;
using Rgba = std::array<std::uint8_t, 4>;

const std::string kMapArchive = std::string(QH_BINARY_DIR) + "/fixtures/maps.qha";

constexpr Rgba kChunkRed{255, 0, 0, 255}, kChunkGreen{0, 255, 0, 255}, kChunkBlue{0, 0, 255, 255},
    kChunkYellow{255, 255, 0, 255}, kCyan{0, 255, 255, 255}, kChunkWhite{255, 255, 255, 255},
    kChunkBlack{0, 0, 0, 255}, kNone{0, 0, 0, 0};

// The fixture's tile values (editor rows, top first) and what each tile
// shows: one colour, the marker of its picture's top-left pixel.
constexpr std::uint32_t kCells[3][4] = {
    {1, 0x80000002u, 0x40000003u, 0xC0000004u}, {5, 6, 0, 2}, {0, 0, 1, 0}};

// The pixel of tile value `value` at (x, y) of its cell, y from the top.
Rgba tilePixel(std::uint32_t value, int x, int y) {
  const std::uint32_t id = value & 0x0FFFFFFF;
  if (id == 0) return kNone;
  if (value & 0x80000000u) x = 3 - x;
  if (value & 0x40000000u) y = 3 - y;
  const bool marker = x == 0 && y == 0;
  switch (id) {
    case 5: return marker ? kChunkBlack : kCyan;
    case 6: return marker ? kChunkBlack : kChunkWhite;
    default:
      return marker ? kChunkWhite
                    : std::array{kChunkRed, kChunkGreen, kChunkBlue, kChunkYellow}[id - 1];
  }
}

class MapDrawing : public test::CanvasSession {
 protected:
  void SetUp() override {
    CanvasSession::SetUp();
    ASSERT_TRUE(mountSource(kMapArchive)) << kMapArchive;
    registerImageKind();
    test::registerMapKindsIn("maps/");
  }

  const ImagePayload* image(const std::string& name) {
    return static_cast<const ImagePayload*>(load("Image", name));
  }
};

TEST_F(MapDrawing, ChunkRendersAsTheEditorShowsIt) {
  const ImagePayload* chunk = image(R"(forest{"chunk":"0"})");
  ASSERT_NE(chunk, nullptr);
  ASSERT_NE(chunk->image, nullptr);
  EXPECT_EQ(chunk->width, 16);
  EXPECT_EQ(chunk->height, 12);
  test::waitForEverything();
  const std::vector<std::uint8_t> bytes = test::readBack(*chunk->image, 16, 12, 4);
  // Memory row 0 is the bottom of the picture: editor row y is memory row 11 - y.
  // The canvas format "sRGBA" keeps blue, green, red, alpha.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const Rgba expected = tilePixel(kCells[y / 4][x / 4], x % 4, y % 4);
      const std::uint8_t* p = &bytes[((11 - y) * 16 + x) * 4];
      EXPECT_EQ((Rgba{p[2], p[1], p[0], p[3]}), expected) << "editor pixel " << x << ", " << y;
    }
}

// A picture of the map folder: its name, size and pixels (rows from the top).
struct Picture {
  const char* name;
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
};

// A picture of width x height whose pixel at (x, y), y from the top, is `pixel`.
template <typename PixelOf>
Picture picture(const char* name, std::uint32_t width, std::uint32_t height, PixelOf pixel) {
  Picture made{name, width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      made.rgba.insert(made.rgba.end(), p.begin(), p.end());
    }
  return made;
}

// A project in `folder` of the pictures and maps (name, editor JSON) in its
// Map folder, packed by the packer (with `options` before --project) without
// a message and mounted.
void packMaps(const test::TempFolder& folder, const std::vector<Picture>& pictures,
              const std::vector<std::pair<std::string, std::string>>& maps,
              std::vector<std::string> options = {}) {
  std::filesystem::create_directories(folder.path() / "p/maps");
  for (const Picture& p : pictures) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = p.width;
    png.height = p.height;
    png.format = PNG_FORMAT_RGBA;
    const std::string path = (folder.path() / "p/maps" / p.name).string();
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, p.rgba.data(), 0, nullptr));
  }
  std::ofstream(folder.path() / "p/project.json")
      << R"({"name": "o", "title": "O", "author": "A", "year": "2026", "version": "1",
             "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90],
             "maxWindowSize": [-1, -1], "startScript": "main", "lockGameSize": false,
             "resizable": true, "schemas": [], "languages": [""],
             "resources": {"Map": {"folder": "maps", "names": []}}})";
  std::ofstream(folder.path() / "p/main.lua") << "return 1\n";
  for (const auto& [name, text] : maps) std::ofstream(folder.path() / "p/maps" / name) << text;
  options.insert(options.begin(), "maps.qha");
  options.insert(options.end(), {"--project", "p"});
  const test::ProcessResult packed = test::runProcess(QH_PACKER_PATH, options, folder.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output, "");
  ASSERT_TRUE(mountSource((folder.path() / "maps.qha").string()));
}

TEST_F(MapDrawing, TilesetPicturesAsAuthorsSaveThem) {
  // A picture of 2 x 2 tiles of 4 px with two more rows of white below them,
  // as the editor allows, and a key colour at each tile's top-left pixel.
  constexpr Rgba kMagenta{255, 0, 255, 255};
  const Rgba colours[] = {kChunkRed, kChunkGreen, kChunkBlue, kChunkYellow};
  test::TempFolder folder;
  // Three tiles drawn; a hidden layer above them, which makes no chunk.
  ASSERT_NO_FATAL_FAILURE(
      packMaps(folder,
               {picture("odd.png", 8, 10,
                        [&](std::uint32_t x, std::uint32_t y) {
                          return y >= 8                     ? kChunkWhite
                                 : x % 4 == 0 && y % 4 == 0 ? kMagenta
                                                            : colours[(y / 4) * 2 + x / 4];
                        })},
               {{"odd.tmj",
                 R"({"orientation": "orthogonal", "width": 3, "height": 1, "tilewidth": 4,
             "tileheight": 4, "tilesets": [{"firstgid": 1, "name": "odd", "image": "odd.png",
             "imagewidth": 8, "imageheight": 10, "tilewidth": 4, "tileheight": 4,
             "columns": 2, "tilecount": 4, "margin": 0, "spacing": 0,
             "transparentcolor": "#ff00ff"}],
             "layers": [{"type": "tilelayer", "name": "g", "width": 3, "height": 1,
                         "data": [1, 4, 3]},
                        {"type": "tilelayer", "name": "cover", "visible": false, "width": 3,
                         "height": 1, "data": [2, 2, 2]}]})"}}));

  const ImagePayload* chunk = image(R"(odd{"chunk":"0"})");
  ASSERT_NE(chunk, nullptr);
  ASSERT_NE(chunk->image, nullptr);
  ASSERT_EQ(chunk->width, 12);
  ASSERT_EQ(chunk->height, 4);
  test::waitForEverything();
  const std::vector<std::uint8_t> bytes = test::readBack(*chunk->image, 12, 4, 4);
  const std::uint32_t cells[] = {1, 4, 3};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) {
      const Rgba expected = x % 4 == 0 && y == 0 ? kNone : colours[cells[x / 4] - 1];
      const std::uint8_t* p = &bytes[((3 - y) * 12 + x) * 4];
      EXPECT_EQ((Rgba{p[2], p[1], p[0], p[3]}), expected) << "editor pixel " << x << ", " << y;
    }
  EXPECT_EQ(image(R"(odd{"chunk":"1"})"), nullptr);
}

TEST_F(MapDrawing, TilesLargerThanTheGridOverlapAsInTheEditor) {
  // Tiles stand on their cell's bottom-left corner and reach right and up
  // over the cells beside and above; the editor draws rows from the top, each
  // from the left, every tile over the ones before it, clear pixels showing
  // what lies below.
  test::TempFolder folder;
  const auto map = [](int columns, int rows, const char* data) {
    return R"({"orientation": "orthogonal", "renderorder": "right-down", "width": )" +
           std::to_string(columns) + R"(, "height": )" + std::to_string(rows) +
           R"(, "tilewidth": 16, "tileheight": 16, "tilesets": [{"firstgid": 1,
             "name": "big", "columns": 0, "tilecount": 3, "tilewidth": 32, "tileheight": 32,
             "tiles": [{"id": 0, "image": "wide.png", "imagewidth": 32, "imageheight": 16},
                       {"id": 1, "image": "tall.png", "imagewidth": 16, "imageheight": 32},
                       {"id": 2, "image": "green.png", "imagewidth": 16, "imageheight": 16}]}],
             "layers": [{"type": "tilelayer", "name": "g", "width": )" +
           std::to_string(columns) + R"(, "height": )" + std::to_string(rows) + R"(, "data": )" +
           data + "}]}";
  };
  ASSERT_NO_FATAL_FAILURE(packMaps(
      folder,
      {picture("wide.png", 32, 16,
               [](std::uint32_t x, std::uint32_t) { return x < 16 ? kNone : kChunkRed; }),
       picture("tall.png", 16, 32,
               [](std::uint32_t, std::uint32_t y) { return y < 16 ? kChunkBlue : kNone; }),
       picture("green.png", 16, 16, [](std::uint32_t, std::uint32_t) { return kChunkGreen; })},
      {{"row.tmj", map(3, 1, "[1, 1, 0]")}, {"column.tmj", map(1, 2, "[3, 2]")}}));

  struct Case {
    const char* name;
    std::uint32_t width, height;
    Rgba (*expected)(std::uint32_t x, std::uint32_t y);  // y from the top
  };
  const Case cases[] = {
      // Two wide tiles in a row: the second's clear half leaves the first's red.
      {R"(row{"chunk":"0"})", 48, 16,
       [](std::uint32_t x, std::uint32_t) { return x < 16 ? kNone : kChunkRed; }},
      // A tall tile in the lower row covers the green tile above it.
      {R"(column{"chunk":"0"})", 16, 32,
       [](std::uint32_t, std::uint32_t y) { return y < 16 ? kChunkBlue : kNone; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePayload* chunk = image(c.name);
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(chunk->image, nullptr);
    ASSERT_EQ(chunk->width, c.width);
    ASSERT_EQ(chunk->height, c.height);
    test::waitForEverything();
    const std::vector<std::uint8_t> bytes = test::readBack(*chunk->image, c.width, c.height, 4);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t* p = &bytes[((c.height - 1 - y) * c.width + x) * 4];
        EXPECT_EQ((Rgba{p[2], p[1], p[0], p[3]}), c.expected(x, y))
            << "editor pixel " << x << ", " << y;
      }
  }
}

// Tiles larger than the grid across chunk edges: a map of 4-px cells whose
// tiles of two, three and one and a half cells a side reach over vertical,
// horizontal and corner edges of chunks of every size, some into chunks with
// no tile of their own, some flipped, some under tiles drawn after them in
// the editor's order. The first two tile ids are 8 x 8 tiles of one picture,
// the others pictures of their own.
constexpr std::uint32_t kH = 0x80000000u, kV = 0x40000000u;
constexpr std::uint32_t kEdgeCells[7][9] = {
    {0, 0, 0, 0, 4, 0, 0, 0, 3},     {7, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 0, 0, 0, 0, 0, 4, 0},
    {0, 0, 0, 4, 0, 0, 6, 0, 0},     {5, 0, 7, 1, 0, 7, 0, 3, 0}, {0, 0, 7, 0, 2 | kH, 0, 0, 0, 0},
    {3, 0, 0, 4, 0, 5, 0, 0, 1 | kV}};
constexpr std::uint32_t kEdgeColumns = 9, kEdgeRows = 7, kEdgeCell = 4;
// The pictures are kept with a border on every side as wide as a tile
// reaches beyond its cell moved by a tile offset, where an infinite map has no
// edge.
constexpr std::uint32_t kBorder = 12, kEdgeWidth = kEdgeColumns * kEdgeCell + 2 * kBorder,
                        kEdgeHeight = kEdgeRows * kEdgeCell + 2 * kBorder;

// Every pixel tells where in its picture it lies; clear parts show what the
// tiles before left there.
Rgba opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
          255};
}
const Picture& edgePicture(std::uint32_t id) {
  static const std::vector<Picture> pictures = {
      picture("atlas.png", 16, 8,
              [](std::uint32_t x, std::uint32_t y) {
                if (x < 8) return x < 3 && y > 4 ? kNone : opaque(250, 30 * x, 30 * y);
                return x + y == 12 ? kNone : opaque(30 * (x - 8), 30 * y, 120);
              }),
      picture("square.png", 8, 8,
              [](std::uint32_t x, std::uint32_t y) {
                return x >= 4 && y < 4 ? kNone : opaque(40 + 20 * x, 40 + 20 * y, 255);
              }),
      picture("tall.png", 4, 12,
              [](std::uint32_t x, std::uint32_t y) {
                return x < 2 && y < 4 ? kNone : opaque(255, 20 * y, 60 * x);
              }),
      picture("wide.png", 12, 4,
              [](std::uint32_t x, std::uint32_t y) {
                return x == 4 || x == 5 ? kNone : opaque(20 * x, 255, 60 * y);
              }),
      picture("odd.png", 6, 6,
              [](std::uint32_t x, std::uint32_t y) { return opaque(200, 40 * x, 40 * y); }),
      picture("dot.png", 4, 4,
              [](std::uint32_t x, std::uint32_t y) { return opaque(90, 90, 60 * x + y); }),
  };
  return pictures[id <= 2 ? 0 : id - 2];
}

// How the edge map is saved: in the editor's chunks or whole, its render
// order, and the tile offset of both tilesets (the editor's pixels, y down).
struct EdgeLook {
  bool infinite = false;
  const char* order = "right-down";
  int tileX = 0, tileY = 0;
};

// The editor's rule: rows from the top or the bottom, each from the left or
// the right, by the render order, every tile standing on its cell's
// bottom-left corner moved by the tile offset, over what lies below it; cut
// at the map's edges unless it is infinite. Pixels from the map's top-left
// corner plus the border, y downward.
std::vector<Rgba> editorPicture(const EdgeLook& look) {
  std::vector<Rgba> pixels(std::size_t{kEdgeWidth} * kEdgeHeight, kNone);
  const std::int64_t mapWidth = kEdgeColumns * kEdgeCell, mapHeight = kEdgeRows * kEdgeCell;
  const bool up = std::string(look.order).ends_with("up"),
             left = std::string(look.order).starts_with("left");
  for (std::uint32_t n = 0; n < kEdgeRows; ++n)
    for (std::uint32_t m = 0; m < kEdgeColumns; ++m) {
      const std::uint32_t row = up ? kEdgeRows - 1 - n : n,
                          column = left ? kEdgeColumns - 1 - m : m;
      const std::uint32_t value = kEdgeCells[row][column], id = value & 0x0FFFFFFF;
      if (id == 0) continue;
      const Picture& from = edgePicture(id);
      const std::uint32_t sourceLeft = id == 2 ? 8 : 0, w = id <= 2 ? 8 : from.width,
                          h = id <= 2 ? 8 : from.height;
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::int64_t mapX = std::int64_t{column} * kEdgeCell + x + look.tileX,
                             mapY = std::int64_t{row + 1} * kEdgeCell - h + y + look.tileY;
          if (!look.infinite && (mapX < 0 || mapX >= mapWidth || mapY < 0 || mapY >= mapHeight))
            continue;
          const std::uint32_t px = sourceLeft + (value & kH ? w - 1 - x : x),
                              py = value & kV ? h - 1 - y : y;
          const std::uint8_t* p = &from.rgba[(std::size_t{py} * from.width + px) * 4];
          if (p[3] != 0)
            pixels[std::size_t(mapY + kBorder) * kEdgeWidth + std::size_t(mapX + kBorder)] = {
                p[0], p[1], p[2], p[3]};
        }
    }
  return pixels;
}

// The map as the editor saves it; an infinite one in chunks of `chunk` cells
// with the map's top-left cell at (-chunk, -chunk), leaving out empty ones.
std::string edgeMap(const EdgeLook& look, std::uint32_t chunk, int offsetX, int offsetY) {
  std::string layer;
  const auto cellsOf = [](std::int64_t column0, std::int64_t row0, std::uint32_t columns,
                          std::uint32_t rows, bool& any) {
    std::string data;
    for (std::int64_t r = row0; r < row0 + rows; ++r)
      for (std::int64_t c = column0; c < column0 + columns; ++c) {
        const bool inside = r >= 0 && r < kEdgeRows && c >= 0 && c < kEdgeColumns;
        const std::uint32_t value = inside ? kEdgeCells[r][c] : 0;
        any = any || value != 0;
        data += (data.empty() ? "" : ",") + std::to_string(value);
      }
    return "[" + data + "]";
  };
  bool any = false;
  if (!look.infinite) {
    layer = R"("width": 9, "height": 7, "data": )" + cellsOf(0, 0, 9, 7, any);
  } else {
    std::string chunks;
    for (std::int64_t row = 0; row < kEdgeRows; row += chunk)
      for (std::int64_t column = 0; column < kEdgeColumns; column += chunk) {
        any = false;
        const std::string data = cellsOf(column, row, chunk, chunk, any);
        if (!any) continue;
        chunks += std::string(chunks.empty() ? "" : ", ") + R"({"x": )" +
                  std::to_string(column - chunk) + R"(, "y": )" + std::to_string(row - chunk) +
                  R"(, "width": )" + std::to_string(chunk) + R"(, "height": )" +
                  std::to_string(chunk) + R"(, "data": )" + data + "}";
      }
    layer = R"("chunks": [)" + chunks + "]";
  }
  const std::string offset = R"(, "tileoffset": {"x": )" + std::to_string(look.tileX) +
                             R"(, "y": )" + std::to_string(look.tileY) + "}";
  return R"({"orientation": "orthogonal", "renderorder": ")" + std::string(look.order) +
         R"(", "infinite": )" + std::string(look.infinite ? "true" : "false") +
         R"(, "width": 9, "height": 7, "tilewidth": 4, "tileheight": 4, "tilesets": [
           {"firstgid": 1, "name": "atlas", "image": "atlas.png", "imagewidth": 16,
            "imageheight": 8, "tilewidth": 8, "tileheight": 8, "columns": 2, "tilecount": 2,
            "margin": 0, "spacing": 0)" +
         offset + R"(},
           {"firstgid": 3, "name": "big", "columns": 0, "tilecount": 5, "tilewidth": 12,
            "tileheight": 12)" +
         offset + R"(, "tiles": [
              {"id": 0, "image": "square.png", "imagewidth": 8, "imageheight": 8},
              {"id": 1, "image": "tall.png", "imagewidth": 4, "imageheight": 12},
              {"id": 2, "image": "wide.png", "imagewidth": 12, "imageheight": 4},
              {"id": 3, "image": "odd.png", "imagewidth": 6, "imageheight": 6},
              {"id": 4, "image": "dot.png", "imagewidth": 4, "imageheight": 4}]}],
         "layers": [{"type": "tilelayer", "name": "g", "offsetx": )" +
         std::to_string(offsetX) + R"(, "offsety": )" + std::to_string(offsetY) + ", " + layer +
         "}]}";
}

// The chunk places of `side` cells a side (the editor's in an infinite map)
// that hold a tile of their own.
int chunksWithTiles(std::uint32_t side) {
  int count = 0;
  for (std::uint32_t row = 0; row < kEdgeRows; row += side)
    for (std::uint32_t column = 0; column < kEdgeColumns; column += side) {
      bool any = false;
      for (std::uint32_t r = row; r < std::min(row + side, kEdgeRows); ++r)
        for (std::uint32_t c = column; c < std::min(column + side, kEdgeColumns); ++c)
          any = any || kEdgeCells[r][c] != 0;
      count += any ? 1 : 0;
    }
  return count;
}

TEST_F(MapDrawing, TilesLargerThanTheGridCrossChunkEdgesAsInTheEditor) {
  const std::int64_t mapWidth = kEdgeColumns * kEdgeCell, mapHeight = kEdgeRows * kEdgeCell;
  const struct Case {
    const char* name;
    EdgeLook look;
    std::uint32_t chunk;  // cells a side
    int offsetX, offsetY;
    int reachedOnly;  // chunk images without a tile of their own
  } cases[] = {
      {"edges2", {}, 2, 0, 0, 6},
      {"edges3", {}, 3, 0, 0, 0},
      {"edges4", {}, 4, 5, -3, 0},
      {"edges32", {}, 32, 0, 0, 0},
      {"endless2", {true}, 2, 0, 0, 8},
      {"endless4", {true}, 4, -2, 7, 2},
      // Other render orders: the later tile covers the earlier across edges.
      {"rightUp2", {false, "right-up"}, 2, 0, 0, 6},
      {"leftDown3", {false, "left-down"}, 3, 0, 0, 0},
      {"leftUp2", {false, "left-up"}, 2, 0, 0, 6},
      {"endlessLeftUp2", {true, "left-up"}, 2, 0, 0, 8},
      // Tile offsets move the tiles, left and down uncovering strips along
      // the map's right and top edges (and its corner); one of more than a cell.
      {"moved2", {false, "right-down", -3, 2}, 2, 0, 0, 12},
      {"moved3", {false, "right-down", 3, -6}, 3, 1, 2, 0},
      {"moved32", {false, "left-up", -5, 5}, 32, 0, 0, 3},
      {"endlessMoved2", {true, "right-down", -3, 2}, 2, 0, 0, 8},
  };
  std::vector<Picture> pictures;
  for (std::uint32_t id = 2; id <= 7; ++id) pictures.push_back(edgePicture(id));
  std::vector<std::unique_ptr<test::TempFolder>> folders;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folders.push_back(std::make_unique<test::TempFolder>());
    ASSERT_NO_FATAL_FAILURE(
        packMaps(*folders.back(), pictures,
                 {{std::string(c.name) + ".tmj", edgeMap(c.look, c.chunk, c.offsetX, c.offsetY)}},
                 {"--map-chunk", c.look.infinite ? "32" : std::to_string(c.chunk)}));
    const auto* map = static_cast<const MapData*>(load("Map", c.name));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->layerCount, 1);
    // The chunks as the engine draws them, pasted where the layer places them.
    const std::vector<Rgba> expected = editorPicture(c.look);
    std::vector<Rgba> shown(expected.size(), kNone);
    std::vector<int> covered(expected.size(), 0);
    std::string ownSizes;  // of every chunk, as scripts should see them
    // The map's top-left corner, y downward, moved by the layer's offsets.
    const double originX =
        c.offsetX + c.look.tileX - (c.look.infinite ? double(c.chunk) * kEdgeCell : 0.0);
    const double originTop =
        c.offsetY + c.look.tileY - (c.look.infinite ? double(c.chunk) * kEdgeCell : 0.0);
    const MapLayer& layer = map->layers[0];
    for (std::uint16_t i = 0; i < layer.imageCount; ++i) {
      const MapImage& placed = layer.images[i];
      ASSERT_LT(placed.chunk, map->gridCount);
      const TileGrid& grid = map->grids[placed.chunk];
      ownSizes += std::to_string((grid.pixelWidth + kEdgeCell - 1) / kEdgeCell) + "x" +
                  std::to_string((grid.pixelHeight + kEdgeCell - 1) / kEdgeCell) + " ";
      // Chunks stay on their grid: a whole number of chunks from the origin,
      // or a strip beyond the map's right or top edge.
      const double left = placed.x - originX;
      const double top = mapHeight - placed.y - grid.pixelHeight - originTop;
      const double step = double(c.chunk) * kEdgeCell;
      if (left != mapWidth) {
        EXPECT_EQ(std::fmod(left + (c.look.infinite ? step : 0), step), 0) << left;
      }
      if (top + grid.pixelHeight != 0) {
        EXPECT_EQ(std::fmod(top + (c.look.infinite ? step : 0), step), 0) << top;
      }
      const std::string name =
          std::string(c.name) + R"({"chunk":")" + std::to_string(placed.chunk) + "\"}";
      const ImagePayload* chunk = image(name);
      ASSERT_NE(chunk, nullptr) << name;
      ASSERT_NE(chunk->image, nullptr) << name;
      ASSERT_EQ(chunk->width, grid.pixelWidth);
      ASSERT_EQ(chunk->height, grid.pixelHeight);
      test::waitForEverything();
      const std::vector<std::uint8_t> bytes =
          test::readBack(*chunk->image, grid.pixelWidth, grid.pixelHeight, 4);
      for (std::uint32_t y = 0; y < grid.pixelHeight; ++y)
        for (std::uint32_t x = 0; x < grid.pixelWidth; ++x) {
          const std::uint8_t* p = &bytes[((grid.pixelHeight - 1 - y) * grid.pixelWidth + x) * 4];
          const double mapX = left + x + c.look.tileX, mapY = top + y + c.look.tileY;
          const bool inMap = mapX >= 0 && mapX < mapWidth && mapY >= 0 && mapY < mapHeight;
          // A finite map is cut at its edges, but for what a tile offset
          // moves past them.
          const bool moved = c.look.tileX != 0 || c.look.tileY != 0;
          if (!c.look.infinite && !inMap) {
            if (!moved) {
              EXPECT_EQ(p[3], 0) << name << " beyond the map at " << mapX << ", " << mapY;
            }
            continue;
          }
          if (mapX < -double(kBorder) || mapX >= mapWidth + kBorder || mapY < -double(kBorder) ||
              mapY >= mapHeight + kBorder) {
            EXPECT_EQ(p[3], 0) << name << " beyond what tiles reach at " << mapX << ", " << mapY;
            continue;
          }
          const std::size_t at =
              std::size_t(mapY + kBorder) * kEdgeWidth + std::size_t(mapX + kBorder);
          ++covered[at];
          shown[at] = {p[2], p[1], p[0], p[3]};
        }
    }
    EXPECT_EQ(layer.imageCount - chunksWithTiles(c.chunk), c.reachedOnly);
    test::ScriptState state;
    registerMapApi(state.L);
    pushResourceHandle(state.L, getResource("Map", c.name));
    lua_setglobal(state.L, "m");
    EXPECT_EQ(test::evaluate(state.L,
                             "local s = '' for _, i in ipairs(makeMapLayerBlob(m, 0).images) do "
                             "s = s .. i.numCols .. 'x' .. i.numRows .. ' ' end return s"),
              ownSizes);
    int differing = 0, twice = 0;
    for (std::size_t at = 0; at < expected.size(); ++at) {
      twice += covered[at] > 1 ? 1 : 0;
      if (shown[at] == expected[at]) continue;
      if (++differing <= 5)
        ADD_FAILURE() << "map pixel " << static_cast<int>(at % kEdgeWidth) - int{kBorder} << ", "
                      << static_cast<int>(at / kEdgeWidth) - int{kBorder} << " shows "
                      << int(shown[at][0]) << " " << int(shown[at][1]) << " " << int(shown[at][2])
                      << " " << int(shown[at][3]) << ", the editor " << int(expected[at][0]) << " "
                      << int(expected[at][1]) << " " << int(expected[at][2]) << " "
                      << int(expected[at][3]);
    }
    EXPECT_EQ(differing, 0) << "of " << expected.size();
    EXPECT_EQ(twice, 0);  // the chunks do not overlap
  }
}

TEST_F(MapDrawing, ChunksThatCannotBeMadeHaveNoPicture) {
  // A grid wider than the device allows, written as the packer would.
  tools::MapSource wide;
  wide.tileWidth = wide.tileHeight = 1;
  wide.grids = {tools::MapGridSource{1, 1, 70000, 1, {0}}};
  std::string problem;
  const std::vector<std::uint8_t> entry = tools::writeMapEntry(wide, problem);
  ASSERT_EQ(problem, "");
  test::TempFolder folder;
  std::ofstream(folder.path() / hashEntryName(mapEntryNameFor("maps/wide")), std::ios::binary)
      .write(reinterpret_cast<const char*>(entry.data()),
             static_cast<std::streamsize>(entry.size()));
  // A picture wider than the device allows.
  const std::vector<std::uint8_t> picture =
      tools::encodeImageEntry(std::vector<std::uint8_t>(70000 * 4, 0xFF), 70000, 1);
  std::ofstream(folder.path() / hashEntryName(imageEntryNameFor("big", Json::Value())),
                std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()),
             static_cast<std::streamsize>(picture.size()));
  ASSERT_TRUE(mountSource(folder.path().string()));
  for (const char* name :
       {R"(forest{"chunk":"1"})", R"(nowhere{"chunk":"0"})", R"(wide{"chunk":"0"})", "big"}) {
    SCOPED_TRACE(name);
    test::CapturedOutput output;
    EXPECT_EQ(image(name), nullptr);
    // One warning naming the picture, only for the one too large.
    const std::string base = std::string(name).substr(0, std::string(name).find('{'));
    const bool tooLarge = base == "big" || base == "wide";
    const std::string text = output.text();
    const std::size_t at = text.find("WARNING: Image '" + base);
    EXPECT_EQ(at != std::string::npos, tooLarge) << text;
    if (tooLarge) {
      EXPECT_NE(text.find("' is 70000x1, above this device's largest side of ", at),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("WARNING: Image", at + 1), std::string::npos) << text;
    }
  }
}

TEST_F(MapDrawing, TilesDrawnFromLua) {
  Material* texture = material("*Texture2D");
  ASSERT_NE(texture, nullptr);
  Resource* map = getResource("Map", "forest");
  ASSERT_NE(load("Map", "forest"), nullptr);
  test::ScriptState state;
  lua_State* L = state.L;
  registerMapApi(L);
  pushResourceHandle(L, map);
  lua_setglobal(L, "m");

  RenderTarget* target = canvas(8, 8);
  ASSERT_NE(target, nullptr);
  currentTarget = target;
  target->beginPass();
  target->setMaterial(texture);
  const std::uint32_t top = target->transformTop;
  EXPECT_EQ(test::evaluate(L,
                           "drawTile(m, 2) drawTileAt(m, 6, 4, 4) drawTile(m, 0) "
                           "drawTile(m, 7) drawTile(m, 'x') drawTileAt(m, 2147483650, 4, 0)"),
            "");
  EXPECT_EQ(target->transformTop, top);
  EXPECT_EQ(target->topTransform()[9], 0);  // the translation of drawTileAt undone
  EXPECT_EQ(test::evaluate(L, "return drawTile(5, 1)"),
            "error: received 'number' but expected 'Map' for argument 1");
  target->closePass();
  currentTarget = &screenTarget;
  const std::vector<float> pixels = this->pixels(*target);

  // Memory row y is y upward: a tile's top-left marker lands on its top row.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      Rgba expected = kNone;
      if (x < 4 && y < 4) expected = tilePixel(2, static_cast<int>(x), 3 - static_cast<int>(y));
      if (x >= 4 && y >= 4)
        expected = tilePixel(6, static_cast<int>(x) - 4, 7 - static_cast<int>(y));
      const Pixel p = at(pixels, 8, x, y);
      EXPECT_EQ(
          (Rgba{static_cast<std::uint8_t>(p[0] * 255), static_cast<std::uint8_t>(p[1] * 255),
                static_cast<std::uint8_t>(p[2] * 255), static_cast<std::uint8_t>(p[3] * 255)}),
          expected)
          << "pixel " << x << ", " << y;
    }
}

}  // namespace
}  // namespace qh
