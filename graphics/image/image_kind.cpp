/*
 * Supplies the name, load and release callbacks of the "Image" resource kind. The load callback
 * takes its pixels either from a decoded entry, written straight into an upload's staging memory,
 * or from a Map's tile grid, depending on the "chunk" option. Either way it returns a
 * heap-allocated payload that the release callback later frees, or null on failure.
 */
#include "graphics/image/image_kind.h"

#include <new>

#include "core/file_sources.h"
#include "core/log.h"
#include "graphics/image/image_decoder.h"
#include "graphics/image/image_entry_name.h"
#include "graphics/map/chunk_render.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"

namespace qh {
namespace {

// Decoded pixels go straight into the staging buffer of the upload.
class StagingDestination final : public ImageDestination {
 public:
  StagingDestination(ImageUpload& upload, const std::string& imageName)
      : upload_(upload), imageName_(imageName) {}
  std::uint8_t* prepare(std::uint32_t width, std::uint32_t height) override {
    // A null return makes decodeImageEntry stop with code 9 before it reads the run stream.
    return upload_.createStaging(width, height) ? upload_.mapped : nullptr;
  }
  void refuseSize(std::uint32_t width, std::uint32_t height) override {
    warnImageTooLarge(imageName_, width, height);
  }

 private:
  ImageUpload& upload_;
  const std::string& imageName_;
};

// Decodes the entry and uploads it into `payload`; 0 or the failure code.
int loadImageEntry(const std::string& entryName, const std::string& imageName, bool srgb,
                   ImagePayload& payload) {
  ImageUpload upload;
  StagingDestination destination(upload, imageName);
  const std::uint32_t maxDimension =
      rendererDevice.properties.properties.limits.maxImageDimension2D;
  const int code = decodeImageEntry(openFile(entryName), maxDimension, destination);
  // Code 10 arrives after prepare has made the staging buffer, codes 1 to 8 before it, so the
  // discard has to cope with both.
  if (code != 0) {
    upload.discard();
    return code;
  }
  const int uploaded = upload.finish(srgb, payload);
  // loadImage deletes a failed payload without looking at its image, so the image must be dealt
  // with here and the pointer cleared.
  if (uploaded >= 16 && payload.image) payload.image->destroy();
  if (uploaded != 0) payload.image = nullptr;
  return uploaded;
}

}  // namespace

void warnImageTooLarge(const std::string& imageName, std::uint32_t width, std::uint32_t height) {
  logWarning("Image '" + imageName + "' is " + std::to_string(width) + "x" +
             std::to_string(height) + ", above this device's largest side of " +
             std::to_string(rendererDevice.properties.properties.limits.maxImageDimension2D) +
             "; it is not loaded");
}

std::string imageEntryName(std::string_view baseName, const Resource* resource) {
  return imageEntryNameFor(baseName, resource->parameters);
}

void* loadImage(const std::string& entryName, Resource* resource) {
  const bool srgb = imageIsSrgb(resource->parameters);
  auto* payload = new (std::nothrow) ImagePayload;
  if (!payload) {
    logError("OOM");
    return nullptr;
  }
  // Chunk pictures are drawn from a Map's tile grid.
  const int code = imageChunkNumber(resource->parameters) != kImageEntryChunk
                       ? renderMapChunk(resource, *payload)
                       : loadImageEntry(entryName, resource->name, srgb, *payload);
  if (code != 0) {
    delete payload;
    return nullptr;
  }
  return payload;
}

void releaseImage(void* payload) {
  auto* image = static_cast<ImagePayload*>(payload);
  // A failed load leaves a null payload, which is accepted here.
  if (!image) return;
  if (image->image) image->image->release();
  delete image;
}

void registerImageKind() { registerResourceKind("Image", imageEntryName, loadImage, releaseImage); }

}  // namespace qh
