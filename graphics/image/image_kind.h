#pragma once

// The "Image" resource kind: a picture decoded from the engine's image format
// on a loader thread, straight into the staging memory of an upload, and
// sampled as a GpuImage. A missing or corrupt entry gives no payload; the
// Resource is then loaded with nothing in it.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh {

struct Resource;

std::string imageEntryName(std::string_view baseName, const Resource* resource);
// An ImagePayload, or null.
void* loadImage(const std::string& entryName, Resource* resource);
void releaseImage(void* payload);

// Logs the one WARNING for a picture whose side the device cannot hold.
void warnImageTooLarge(const std::string& imageName, std::uint32_t width, std::uint32_t height);

// Enters "Image" into resourceKinds (no finish step).
void registerImageKind();

}  // namespace qh
