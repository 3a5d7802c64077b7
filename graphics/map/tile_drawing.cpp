/*
 * Turns tile values and whole grids into image draws on a TileSurface. drawTileGrid moves the
 * surface's origin like a pen over the stored cells and hands each non-zero value to drawMapTile,
 * which finds the tileset and tile and draws at that origin. The LockedTileset passed along
 * carries the current tileset's lock from tile to tile, and stays locked after the last one until
 * its owner releases it.
 */
#include "graphics/map/tile_drawing.h"

#include <algorithm>

#include "graphics/map/map_data.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"

namespace qh {

// `tileset` must not be null. The old mutex is released first, so a slot never holds two at once.
void LockedTileset::hold(Resource* tileset) {
  unlock();
  tileset->mutex.lock();
  resource_ = tileset;
}

void LockedTileset::unlock() {
  if (resource_) resource_->mutex.unlock();
  resource_ = nullptr;
}

namespace {

// Mirrors and turns within the tile's own cell of w x h.
void applyFlags(TileSurface& surface, std::uint32_t value, double w, double h) {
  const bool horizontal = value & kTileFlagH, vertical = value & kTileFlagV;
  surface.scale(horizontal ? -1 : 1, vertical ? -1 : 1);
  // Brings the mirrored tile back into its cell: with w = 16, x = 3 shifts to -13 and the scale
  // makes it 13.
  surface.translate(horizontal ? -w : 0, vertical ? -h : 0);
  if (value & kTileFlagD) {
    surface.translate(w, h);
    surface.scale(-1, -1);
  }
}

}  // namespace

void drawMapTile(TileSurface& surface, const TilesetRange* ranges, std::uint16_t count,
                 std::uint32_t value, LockedTileset& slot) {
  const std::uint32_t id = value & kTileIdBits;
  const TilesetRange* range = nullptr;
  // Takes the first range reaching the id, so ranges must be sorted by rising lastId.
  for (std::uint16_t r = 0; r < count && !range; ++r)
    if (ranges[r].lastId >= id) range = &ranges[r];
  if (!range || id < range->firstId) return;  // id 0 and ids past the last range
  const std::uint32_t index = id - range->firstId;
  if (range->tileset != slot.resource()) {
    if (!range->tileset) return;
    slot.hold(range->tileset);
  }
  const auto* tileset = static_cast<const TilesetData*>(range->tileset->payload);
  if (!tileset) return;

  // With a tile count each tile names its own picture; with zero, tiles[0] holds the one picture
  // all tiles are cut from.
  const bool perTile = tileset->tileCount != 0;
  const TilesetTile* tile = nullptr;
  double w = 0, h = 0;
  if (perTile) {
    if (index >= tileset->tileCount || !tileset->tiles[index].image) return;
    tile = &tileset->tiles[index];
    w = tile->image->width;
    h = tile->image->height;
  } else {
    tile = &tileset->tiles[0];
    // No columns or rows, or a tile past them: nothing to cut out.
    if (!tile->image || tileset->columns == 0 || tileset->rows == 0 ||
        index >= std::uint64_t{tileset->columns} * tileset->rows)
      return;
    w = tileset->tileWidth;
    h = tileset->tileHeight;
  }

  const bool flagged = value & (kTileFlagH | kTileFlagV | kTileFlagD | kTileFlagR);
  if (flagged) {
    surface.pushTransform();
    applyFlags(surface, value, w, h);
  }
  if (!perTile) {
    // With 4 columns, 16-pixel tiles and strides, no margin and a picture 64 high, index 5 gives c
    // = 1, r = 1, so x0 = 16 and y0 = 64 - 16 - 16 = 32.
    const std::uint32_t c = index % tileset->columns, r = index / tileset->columns;
    const auto x0 = static_cast<float>(tileset->margin + static_cast<double>(c) * tileset->strideX);
    // Rows are counted from the picture's top edge, as the editor cuts them;
    // the picture's bottom row comes first, and rows below the last tile's
    // are left over when its height is no exact multiple.
    const auto y0 =
        static_cast<float>(double{tile->image->height} - tileset->margin -
                           static_cast<double>(r) * tileset->strideY - tileset->tileHeight);
    surface.drawImageQuad(*tile->image, x0, y0, x0 + tileset->tileWidth, y0 + tileset->tileHeight);
  } else if (tile->wholeImage) {
    surface.drawImage(*tile->image);
  } else {
    surface.drawImageQuad(*tile->image, tile->x0, tile->y0, tile->x1, tile->y1);
  }
  if (flagged) surface.popTransform();
}

ShownCells shownCells(const TileGrid& grid, std::uint16_t tileWidth, std::uint16_t tileHeight) {
  const auto shown = [](std::uint32_t cells, std::uint32_t pixels, std::uint16_t side) {
    if (side == 0) return cells;
    // Rounds up: 100 pixels in cells of 16 give 115 / 16 = 7.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(cells, (std::uint64_t{pixels} + side - 1) / side));
  };
  return {shown(grid.columns, grid.pixelWidth, tileWidth),
          shown(grid.rows, grid.pixelHeight, tileHeight)};
}

// The moves are not undone at the end, so a caller that needs its old transform must save it.
void drawTileGrid(TileSurface& surface, const MapData& map, const TileGrid& grid,
                  LockedTileset& slot) {
  if (grid.columns == 0 || grid.rows == 0) return;
  const double columns = grid.columns, rows = grid.rows;
  const ShownCells shown = shownCells(grid, map.tileWidth, map.tileHeight);
  if (shown.columns != grid.columns || shown.rows != grid.rows)
    surface.translate(-(columns - shown.columns) * map.tileWidth,
                      -(rows - shown.rows) * map.tileHeight);
  double dy = map.tileHeight, dx = map.tileWidth, rx = -(columns - 1) * map.tileWidth;
  if (!map.rowOrder) {
    surface.translate(0, (rows - 1) * map.tileHeight);
    dy = -dy;
  }
  if (!map.columnOrder) {
    surface.translate((columns - 1) * map.tileWidth, 0);
    dx = -dx;
    rx = (columns - 1) * map.tileWidth;
  }
  const std::uint64_t cells = std::uint64_t{grid.columns} * grid.rows;
  std::uint32_t column = 0;
  for (std::uint64_t i = 0; i < cells; ++i) {
    if (grid.cells[i] != 0) drawMapTile(surface, map.ranges, map.rangeCount, grid.cells[i], slot);
    // No dx follows a row's last cell, so rx undoes columns - 1 steps: with 4 columns of 16, 48
    // out and 48 back. Empty cells move the pen too.
    if (++column == grid.columns) {
      surface.translate(rx, dy);
      column = 0;
    } else {
      surface.translate(dx, 0);
    }
  }
}

}  // namespace qh
