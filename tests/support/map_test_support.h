#pragma once

// Maps without a GPU: an "Image" kind whose payload is an ImagePayload with
// the picture's real size (decoded from its entry on the CPU, no GpuImage),
// and the Map and Tileset kinds with the Map folder a project gives them.
// Header-only so that every test executable can use it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/map/map_kind.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

namespace qh::test {

namespace map_detail {

class SizeOnly final : public ImageDestination {
 public:
  std::uint8_t* prepare(std::uint32_t width, std::uint32_t height) override {
    this->width = width;
    this->height = height;
    pixels.resize(std::size_t{width} * height * 4);
    return pixels.data();
  }
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

inline std::string pictureEntryName(std::string_view baseName, const Resource* resource) {
  return imageEntryNameFor(baseName, resource->parameters);
}

inline void* loadPictureSize(const std::string& entryName, Resource*) {
  SizeOnly sizes;
  if (decodeImageEntry(openFile(entryName), 16384, sizes) != 0) return nullptr;
  return new ImagePayload{nullptr, double(sizes.width), double(sizes.height)};
}

inline void releasePictureSize(void* payload) { delete static_cast<ImagePayload*>(payload); }

}  // namespace map_detail

// "Image" as sizes only, in `imageFolder`.
inline void registerPictureSizeKind(const std::string& imageFolder = "") {
  registerResourceKind(
      "Image", ResourceKind{imageFolder, map_detail::pictureEntryName, map_detail::loadPictureSize,
                            nullptr, map_detail::releasePictureSize});
}

// "Map" and "Tileset" in the project's Map folder ("" or ending in "/").
inline void registerMapKindsIn(const std::string& mapFolder) {
  registerMapKinds();
  resourceKinds["Map"].folder = mapFolder;
  resourceKinds["Tileset"].folder = mapFolder;
}

}  // namespace qh::test
