// Tile drawing on a recording surface: which tileset and rectangle a tile
// value draws, the flips, the tileset kept locked between tiles, and the pen
// of a chunk's cells.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "graphics/map/map_data.h"
#include "graphics/map/tile_drawing.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"

namespace qh {
namespace {

// X axis, Y axis, translation: p = T + x X + y Y.
struct Affine {
  double xx = 1, xy = 0, yx = 0, yy = 1, tx = 0, ty = 0;
  std::pair<double, double> map(double x, double y) const {
    return {tx + x * xx + y * yx, ty + x * xy + y * yy};
  }
};

struct Drawn {
  const ImagePayload* image;
  bool whole;
  std::array<float, 4> rect;  // x0, y0, x1, y1
  Affine transform;
};

class RecordingSurface : public TileSurface {
 public:
  void pushTransform() override { stack.push_back(stack.back()); }
  void popTransform() override {
    if (stack.size() > 1) stack.pop_back();
  }
  void translate(double x, double y) override {
    Affine& t = stack.back();
    t.tx += x * t.xx + y * t.yx;
    t.ty += x * t.xy + y * t.yy;
  }
  void scale(double sx, double sy) override {
    Affine& t = stack.back();
    t.xx *= sx, t.xy *= sx, t.yx *= sy, t.yy *= sy;
  }
  void drawImageQuad(const ImagePayload& image, float x0, float y0, float x1, float y1) override {
    drawn.push_back({&image, false, {x0, y0, x1, y1}, stack.back()});
  }
  void drawImage(const ImagePayload& image) override {
    drawn.push_back({&image, true, {}, stack.back()});
  }

  std::vector<Affine> stack{Affine{}};
  std::vector<Drawn> drawn;
};

// A: one picture of 4 x 3 tiles of 16 px (ids 1 to 10). B: 15 tiles of their
// own pictures (ids 11 to 25), tile 2 a part of its picture, tile 3 without
// data. C: a sheet without columns (ids 26 to 27). D: not loaded (28).
class TileDrawing : public testing::Test {
 protected:
  void SetUp() override {
    a.tileWidth = a.tileHeight = 16;
    a.strideX = a.strideY = 16;
    a.columns = 4;
    a.rows = 3;
    a.tiles = &sheetTile;
    sheetTile.image = &sheet;
    b.tiles = bTiles.data();
    b.tileCount = static_cast<std::uint32_t>(bTiles.size());
    for (TilesetTile& tile : bTiles) tile = {&piece, 0, 0, 8, 8, 1};
    bTiles[2] = {&piece, 2, 1, 6, 5, 0};
    bTiles[3].image = nullptr;
    c.tiles = &cTile;
    cTile.image = &sheet;
    for (auto [tileset, data] : {std::pair{"A", &a}, {"B", &b}, {"C", &c}})
      getResource("Tileset", tileset)->payload = data;
    ranges[0] = {1, 10, getResource("Tileset", "A")};
    ranges[1] = {11, 25, getResource("Tileset", "B")};
    ranges[2] = {26, 27, getResource("Tileset", "C")};
    ranges[3] = {28, 28, getResource("Tileset", "D")};
  }
  void TearDown() override {
    for (const char* name : {"A", "B", "C"}) getResource("Tileset", name)->payload = nullptr;
  }

  std::vector<Drawn> draw(std::uint32_t value) {
    RecordingSurface surface;
    LockedTileset slot;
    drawMapTile(surface, ranges, 4, value, slot);
    EXPECT_EQ(surface.stack.size(), 1u);  // what it pushed it popped
    return surface.drawn;
  }

  ImagePayload sheet{nullptr, 64, 48}, piece{nullptr, 8, 8};
  TilesetTile sheetTile, cTile;
  std::array<TilesetTile, 15> bTiles;
  TilesetData a{}, b{}, c{};
  TilesetRange ranges[4];
};

TEST_F(TileDrawing, ValuesPickTilesetAndRectangle) {
  const struct {
    std::uint32_t value;
    const ImagePayload* image;
    bool whole;
    std::array<float, 4> rect;
  } cases[] = {
      {11, &piece, true, {}},                // B's index 0: a whole picture
      {10, &sheet, false, {16, 0, 32, 16}},  // A's index 9: column 1 of the bottom row
      {6, &sheet, false, {16, 16, 32, 32}},  // index 5: column 1, row 1
      {1, &sheet, false, {0, 32, 16, 48}},   // index 0: the top-left tile
      {13, &piece, false, {2, 1, 6, 5}},     // B's part of a picture
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<Drawn> drawn = draw(c.value);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].image, c.image);
    EXPECT_EQ(drawn[0].whole, c.whole);
    if (!c.whole) {
      EXPECT_EQ(drawn[0].rect, c.rect);
    }
  }
  // Nothing: no tile, past the last id, a tile without data, no columns, a
  // tileset not loaded.
  for (std::uint32_t value : {0u, 29u, 14u, 26u, 28u, kTileFlagH}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(draw(value).empty());
  }
  c.columns = 2;
  c.rows = 1;
  c.tileWidth = c.tileHeight = c.strideX = c.strideY = 16;
  EXPECT_EQ(draw(27).size(), 1u);
  c.rows = 0;  // a tile the sheet does not have
  EXPECT_TRUE(draw(27).empty());
  a.rows = 2;  // index 9 of 4 x 2 tiles: past the sheet, not a wrapped row
  EXPECT_TRUE(draw(10).empty());
}

TEST_F(TileDrawing, TilesAreCutFromThePicturesTopLeft) {
  // The map editor's sewers example: 24-px tiles, 8 x 9 of them in a picture
  // of 192 x 217, one row of pixels left over at the bottom.
  ImagePayload sewers{nullptr, 192, 217};
  sheetTile.image = &sewers;
  a.tileWidth = a.tileHeight = a.strideX = a.strideY = 24;
  a.columns = 8;
  a.rows = 9;
  ranges[0].lastId = 72;
  const struct {
    std::uint32_t value;
    std::array<float, 4> rect;  // rows of the picture counted from its bottom
  } cases[] = {
      {1, {0, 193, 24, 217}},    // the top-left tile
      {10, {24, 169, 48, 193}},  // column 1 of row 1
      {72, {168, 1, 192, 25}},   // the last tile, above the left-over row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<Drawn> drawn = draw(c.value);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rect, c.rect);
  }
  // With a margin of 2 and spacing of 1 the cut starts 2 px in.
  a.margin = 2;
  a.strideX = a.strideY = 25;
  ASSERT_EQ(draw(2).size(), 1u);
  EXPECT_EQ(draw(2)[0].rect, (std::array<float, 4>{27, 191, 51, 215}));
}

TEST_F(TileDrawing, FlagsMirrorAndTurnInTheTilesCell) {
  // Where the point (3, 4) of a 16 x 16 tile lands.
  const struct {
    std::uint32_t flags;
    std::pair<double, double> point;
  } cases[] = {
      {0, {3, 4}},
      {kTileFlagH, {13, 4}},
      {kTileFlagV, {3, 12}},
      {kTileFlagH | kTileFlagV, {13, 12}},
      {kTileFlagD, {13, 12}},
      {kTileFlagH | kTileFlagD, {3, 12}},  // a vertical mirror
      {kTileFlagR, {3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::vector<Drawn> drawn = draw(1 | c.flags);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].transform.map(3, 4), c.point);
  }
}

TEST_F(TileDrawing, TheTilesetStaysLockedUntilAnotherIsDrawn) {
  RecordingSurface surface;
  Resource* tilesetA = ranges[0].tileset;
  Resource* tilesetB = ranges[1].tileset;
  {
    LockedTileset slot;
    drawMapTile(surface, ranges, 4, 1, slot);
    drawMapTile(surface, ranges, 4, 2, slot);
    EXPECT_EQ(slot.resource(), tilesetA);
    drawMapTile(surface, ranges, 4, 11, slot);
    EXPECT_EQ(slot.resource(), tilesetB);
    ASSERT_TRUE(tilesetA->mutex.try_lock());
    tilesetA->mutex.unlock();
  }
  ASSERT_TRUE(tilesetB->mutex.try_lock());
  tilesetB->mutex.unlock();
  EXPECT_EQ(surface.drawn.size(), 3u);
}

TEST_F(TileDrawing, GridPenFollowsTheOrderFlags) {
  // 2 x 2 cells of 16 px (or one cell): stored (column, row) to where the
  // tile's origin lands, in a picture of the grid's size or of fewer cells.
  const std::uint32_t cells[] = {1, 2, 3, 4};
  MapData map{};
  map.tileWidth = map.tileHeight = 16;
  map.ranges = ranges;
  map.rangeCount = 4;
  const struct {
    std::uint32_t columns, rows, pixelWidth, pixelHeight;
    std::uint8_t columnOrder, rowOrder;
    std::vector<std::pair<double, double>> origins;  // of cells 1, 2, 3, 4
    ShownCells shown;
  } cases[] = {
      // As the packer writes: row 0 on top.
      {2, 2, 32, 32, 1, 0, {{0, 16}, {16, 16}, {0, 0}, {16, 0}}, {2, 2}},
      {2, 2, 32, 32, 1, 1, {{0, 0}, {16, 0}, {0, 16}, {16, 16}}, {2, 2}},
      {2, 2, 32, 32, 0, 0, {{16, 16}, {0, 16}, {16, 0}, {0, 0}}, {2, 2}},
      // A picture of the top-right cell: the others lie left of and below it.
      {2, 2, 16, 16, 1, 0, {{-16, 0}, {0, 0}, {-16, -16}, {0, -16}}, {1, 1}},
      {2, 2, 16, 16, 0, 1, {{0, -16}, {-16, -16}, {0, 0}, {-16, 0}}, {1, 1}},
      {2, 2, 16, 32, 1, 0, {{-16, 16}, {0, 16}, {-16, 0}, {0, 0}}, {1, 2}},
      {2, 2, 17, 8, 1, 0, {{0, 0}, {16, 0}, {0, -16}, {16, -16}}, {2, 1}},
      // One tile of another size than the grid's (a tile object's) at the origin.
      {1, 1, 8, 8, 1, 0, {{0, 0}}, {1, 1}},
      {1, 1, 40, 24, 1, 0, {{0, 0}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixelWidth) + "x" + std::to_string(c.pixelHeight) + " " +
                 std::to_string(c.columnOrder * 10 + c.rowOrder));
    const TileGrid grid{cells, c.columns, c.rows, c.pixelWidth, c.pixelHeight};
    map.columnOrder = c.columnOrder;
    map.rowOrder = c.rowOrder;
    const ShownCells shown = shownCells(grid, map.tileWidth, map.tileHeight);
    EXPECT_EQ(shown.columns, c.shown.columns);
    EXPECT_EQ(shown.rows, c.shown.rows);
    RecordingSurface surface;
    LockedTileset slot;
    drawTileGrid(surface, map, grid, slot);
    ASSERT_EQ(surface.drawn.size(), c.origins.size());
    for (std::size_t i = 0; i < c.origins.size(); ++i)
      EXPECT_EQ(surface.drawn[i].transform.map(0, 0), c.origins[i]);
  }
}

}  // namespace
}  // namespace qh
