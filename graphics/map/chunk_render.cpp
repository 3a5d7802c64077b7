#include "graphics/map/chunk_render.h"

#include <algorithm>
#include <mutex>

#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/image/image_kind.h"
#include "graphics/map/map_data.h"
#include "graphics/map/tile_target.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"

namespace qh {
namespace {

constexpr std::int32_t kSrgbaFormat = 6;

// Tiles larger than the grid overlap their neighbours, so each tile blends
// over what is drawn (premultiplied "over", as the pictures are stored) onto
// the transparent canvas, in the editor's order; an opaque copy would let a
// tile's clear pixels erase the tiles before it.
constexpr const char* kTileMaterial =
    "{\"shaper\":\"*Texture2D\",\"painter\":\"*Texture\",\"formats\":\"sRGBA\"}";

}  // namespace

int renderMapChunk(Resource* image, ImagePayload& payload) {
  // Both Resources and both waits before the Map is locked: taking them
  // under its mutex would put the reference mutex inside a Resource's.
  Resource* map = getResource("Map", image->name.substr(0, image->name.find('{')));
  addHardResourceDependency(image, map);
  Resource* tiles = getResource("Material", kTileMaterial);
  addHardResourceDependency(image, tiles);

  std::lock_guard mapLock(map->mutex);
  const auto* data = static_cast<const MapData*>(map->payload);
  if (!data) return 1;
  const std::uint32_t chunk = imageChunkNumber(image->parameters);
  if (chunk >= data->gridCount) return 3;
  const TileGrid& grid = data->grids[chunk];

  CanvasDesc desc;
  desc.width = grid.pixelWidth;
  desc.height = grid.pixelHeight;
  desc.formatIndex = kSrgbaFormat;
  desc.memoryPriority = 0.25f;
  desc.frameSlots = 1;
  // The entry's pixel size reaches image creation only once it is acceptable.
  const std::uint32_t largest = rendererDevice.properties.properties.limits.maxImageDimension2D;
  if (desc.width > largest || desc.height > largest)
    warnImageTooLarge(image->name, desc.width, desc.height);
  if (!canvasDescAcceptable(desc)) return 7;
  RenderTarget target;
  if (initCanvas(desc, target) != kCanvasMade) return 7;

  target.beginPass();
  {
    std::lock_guard materialLock(tiles->mutex);
    target.setMaterial(static_cast<Material*>(tiles->payload));
  }
  {
    TargetTileSurface surface(target);
    LockedTileset slot;
    drawTileGrid(surface, *data, grid, slot);
  }
  target.closePass();

  // The finished slot's image goes to the payload; the target lets go of
  // everything else.
  GpuImage* picture = canvasImage(target);
  std::replace(target.colourImages.begin(), target.colourImages.end(), picture,
               static_cast<GpuImage*>(nullptr));
  payload.image = picture;
  payload.width = target.width;
  payload.height = target.height;
  target.release();
  target.destroy();
  return 0;
}

}  // namespace qh
