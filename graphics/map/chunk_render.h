#pragma once

// Chunk pictures: tile grid n of a Map drawn cell by cell into a canvas of
// its own on a loader thread, for the Image named like the map with the
// parameter "chunk" n.

#include <string>

namespace qh {

struct ImagePayload;
struct Resource;

// Renders the chunk of `image` into `payload` (its GpuImage and size). 0, or
// the Image kind's failure code: 1 the map has no payload, 3 the chunk is not
// one of its grids, 7 the canvas cannot be made (or would be too large).
int renderMapChunk(Resource* image, ImagePayload& payload);

}  // namespace qh
