/*
 * Loads and frees the payloads of the Map and Tileset kinds. Both loads take one path:
 * openMapBlock reads the entry's compressed block and leaves the reader on the decompressed bytes,
 * then readMapData or readTilesetData parses them into the payload. Null from either step is
 * returned as the failed load.
 */
#include "graphics/map/map_kind.h"

#include "core/bit_stream.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "graphics/map/map_data.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_reader.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

namespace qh {
namespace {

// Opens the entry and puts its decompressed block under `reader`; false
// (logged) when it is missing or its block is bad.
bool openMapBlock(const std::string& entryName, Resource* resource, BitReader& reader) {
  reader.setStream(openFile(entryName));
  if (isNullStream(reader.stream())) {
    logWarning("Could not open " + resource->name);
    return false;
  }
  Lz4Block block = reader.readLz4Block(kMapBlockFormat);
  reader.setStream(nullptr);
  if (!block) {
    logWarning(resource->name + " corrupt");
    return false;
  }
  StreamPtr stream = openBuffer(block.bytes.get(), block.size, true);
  if (isNullStream(stream)) {
    logError("OOM");
    return false;
  }
  // openBuffer was given the bytes with true, so the stream owns them from here and the block must
  // give up its pointer, or they would be freed twice. The release waits for the null check:
  // without a stream the block still frees them itself.
  block.bytes.release();
  reader.setStream(std::move(stream));
  return true;
}

}  // namespace

std::string mapEntryName(std::string_view baseName, const Resource*) {
  return mapEntryNameFor(baseName);
}

void* loadMap(const std::string& entryName, Resource* resource) {
  BitReader reader;
  if (!openMapBlock(entryName, resource, reader)) return nullptr;
  return readMapData(reader, resource);
}

void releaseMap(void* payload) { freeMapData(static_cast<MapData*>(payload)); }

std::string tilesetEntryName(std::string_view baseName, const Resource* resource) {
  return tilesetEntryNameFor(baseName, resource->parameters);
}

void* loadTileset(const std::string& entryName, Resource* resource) {
  BitReader reader;
  if (!openMapBlock(entryName, resource, reader)) return nullptr;
  return readTilesetData(reader, resource);
}

void releaseTileset(void* payload) { freeTilesetData(static_cast<TilesetData*>(payload)); }

void registerMapKinds() {
  registerResourceKind("Map", mapEntryName, loadMap, releaseMap);
  registerResourceKind("Tileset", tilesetEntryName, loadTileset, releaseTileset);
}

}  // namespace qh
