#pragma once

#include <volk.h>

#include <cstdint>
#include <memory>

namespace qh {

class Stream;

// The one pipeline cache of every graphics pipeline; null until bring-up.
extern VkPipelineCache pipelineCache;

// Creates the pipeline cache, seeded from "VkPipelineCache" in the user
// folder when the file belongs to this device and driver (else the NOTE
// "Starting new Vulkan cache"). True only when vkCreatePipelineCache failed.
bool loadPipelineCache();

// Writes the cache's data to "VkPipelineCache" in the user folder; a failure
// writes nothing and says nothing beyond what opening the file logs.
void savePipelineCache();

void destroyPipelineCache();

// What ties a cache file to a device and driver.
struct PipelineCacheIdentity {
  std::uint8_t uuid[VK_UUID_SIZE] = {};
  std::uint32_t deviceID = 0;
  std::uint32_t vendorID = 0;
  std::uint32_t driverVersion = 0;
};
PipelineCacheIdentity pipelineCacheIdentity(const VkPhysicalDeviceProperties& properties);

// FNV-1a, 64 bits.
std::uint64_t fnv1a64(const std::uint8_t* data, std::uint64_t size);

struct PipelineCacheData {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint64_t size = 0;
};

// The file's layout: "QHVC", UUID, deviceID, vendorID, N (u64),
// driverVersion, FNV-1a of the data (u64), then N bytes; little-endian.
inline constexpr std::uint64_t kPipelineCacheHeaderSize = 48;

// Reads a cache file written for `identity`; false on any mismatch, short
// read or damage, and for a length that cannot fit in the stream.
bool readPipelineCacheFile(Stream& file, const PipelineCacheIdentity& identity,
                           PipelineCacheData& data);
// Writes the header and the data; true when all the data was written.
bool writePipelineCacheFile(Stream& file, const PipelineCacheIdentity& identity,
                            const std::uint8_t* data, std::uint64_t size);

}  // namespace qh
