#pragma once

// Drawing single tiles of a map's tilesets: a tile value's id picks the
// tileset through the map's ranges and the tile within it, its flag bits
// mirror or turn the tile in its own cell. The drawing goes to a TileSurface:
// a render target in the engine, a recorder in tests. Chunk images are drawn
// cell by cell through the same path (on a loader thread).

#include <cstdint>

namespace qh {

struct ImagePayload;
struct MapData;
struct Resource;
struct TileGrid;
struct TilesetRange;

inline constexpr std::uint32_t kTileIdBits = 0x0FFFFFFFu;
inline constexpr std::uint32_t kTileFlagR = 1u << 28;  // changes nothing visible
inline constexpr std::uint32_t kTileFlagD = 1u << 29;  // half a turn
inline constexpr std::uint32_t kTileFlagV = 1u << 30;  // mirrored vertically
inline constexpr std::uint32_t kTileFlagH = 1u << 31;  // mirrored horizontally

// The tileset Resource whose mutex stays locked between consecutive tiles
// (drawing from the same tileset does not lock again). Starts empty; unlocks
// when it goes, or earlier with unlock().
class LockedTileset {
 public:
  LockedTileset() = default;
  LockedTileset(const LockedTileset&) = delete;
  LockedTileset& operator=(const LockedTileset&) = delete;
  ~LockedTileset() { unlock(); }

  Resource* resource() const { return resource_; }
  // Unlocks the held one (if any), then locks `tileset`.
  void hold(Resource* tileset);
  void unlock();

 private:
  Resource* resource_ = nullptr;
};

// What tiles are drawn on, in the target's coordinates and current state.
class TileSurface {
 public:
  virtual ~TileSurface() = default;
  virtual void pushTransform() = 0;
  virtual void popTransform() = 0;
  virtual void translate(double x, double y) = 0;
  virtual void scale(double sx, double sy) = 0;
  // The rectangle (x0, y0)-(x1, y1) of the picture (pixels from its
  // bottom-left corner) over (0, 0)-(x1 - x0, y1 - y0).
  virtual void drawImageQuad(const ImagePayload& image, float x0, float y0, float x1, float y1) = 0;
  // The whole picture over (0, 0)-(its width, its height).
  virtual void drawImage(const ImagePayload& image) = 0;
};

// Draws one tile value with the map's `count` tileset ranges. Tiles outside
// every range or their tileset, tilesets not loaded and pictures without data
// draw nothing.
void drawMapTile(TileSurface& surface, const TilesetRange* ranges, std::uint16_t count,
                 std::uint32_t value, LockedTileset& slot);

// The columns and rows of `grid` that its picture shows: as many as its
// pixel size holds in cells (rounded up), at most all of them.
struct ShownCells {
  std::uint32_t columns = 0, rows = 0;
};
ShownCells shownCells(const TileGrid& grid, std::uint16_t tileWidth, std::uint16_t tileHeight);

// Every non-empty cell of `grid`, stored order, the pen placed by the map's
// column and row order flags: a clear row-order flag draws stored row 0 at
// the top, a set column-order flag stored column 0 on the left. The packer
// stores rows from the top, each from the left: the editor's order, which
// decides what shows where tiles larger than the grid overlap. Cells beyond
// the shown ones lie left of and below the picture: tiles stand on their
// cell's bottom-left corner and reach right and up, so neighbouring cells
// there reach into the picture and are drawn in their place in the order.
void drawTileGrid(TileSurface& surface, const MapData& map, const TileGrid& grid,
                  LockedTileset& slot);

}  // namespace qh
