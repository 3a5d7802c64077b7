/*
 * Carries the driver's pipeline data from one run to the next. Loading reads a file whose header
 * must match the present device and driver and whose hash must match its data, then creates the
 * cache from it, or an empty one. Saving asks the cache for its data and writes it behind a fresh
 * header. Both take the identity from rendererDevice, so the device must be set up before either,
 * and saving has to come before the cache is destroyed. Reader and writer spell out the same field
 * order separately and must change together.
 */
#include "graphics/vulkan/pipeline_cache.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "core/stream.h"
#include "core/user_folder.h"
#include "graphics/vulkan/gpu_test_switches.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

VkPipelineCache pipelineCache = VK_NULL_HANDLE;

namespace {

constexpr char kFileName[] = "VkPipelineCache";
constexpr std::uint8_t kMagic[4] = {'Q', 'H', 'V', 'C'};

// Takes the bytes from last to first, so the result does not depend on the host's byte order: for
// 34 12 (hex) the value goes from 0 to 0x12 to 0x1234. A short read leaves value as it was.
template <typename Number>
bool readNumber(Stream& file, Number& value) {
  std::uint8_t bytes[sizeof(Number)];
  if (file.read(bytes, sizeof bytes) != sizeof bytes) return false;
  value = 0;
  for (std::size_t i = sizeof bytes; i-- > 0;) value = static_cast<Number>((value << 8) | bytes[i]);
  return true;
}

// Writes the lowest byte first, as readNumber expects, and returns the position after the number
// so that calls can be chained. The caller provides the room.
template <typename Number>
std::uint8_t* putNumber(std::uint8_t* out, Number value) {
  for (std::size_t i = 0; i < sizeof(Number); ++i)
    *out++ = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

bool readsByte(Stream& file, std::uint8_t expected) {
  std::uint8_t byte = 0;
  return file.read(&byte, 1) == 1 && byte == expected;
}

}  // namespace

PipelineCacheIdentity pipelineCacheIdentity(const VkPhysicalDeviceProperties& properties) {
  PipelineCacheIdentity identity;
  std::memcpy(identity.uuid, properties.pipelineCacheUUID, VK_UUID_SIZE);
  identity.deviceID = properties.deviceID;
  identity.vendorID = properties.vendorID;
  identity.driverVersion = properties.driverVersion;
  return identity;
}

// For size 0 the loop does not run and the starting value is the hash, so an empty cache passes
// its check too. The product wraps modulo 2^64, as the algorithm wants.
std::uint64_t fnv1a64(const std::uint8_t* data, std::uint64_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint64_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Stops at the first field that differs. data is emptied first and filled only after the hash
// matches, so a false result leaves nothing half read in it.
bool readPipelineCacheFile(Stream& file, const PipelineCacheIdentity& identity,
                           PipelineCacheData& data) {
  data = {};
  for (std::uint8_t byte : kMagic) {
    if (!readsByte(file, byte)) return false;
  }
  for (std::uint8_t byte : identity.uuid) {
    if (!readsByte(file, byte)) return false;
  }
  std::uint32_t deviceID = 0, vendorID = 0, driverVersion = 0;
  std::uint64_t size = 0, hash = 0;
  if (!readNumber(file, deviceID) || deviceID != identity.deviceID) return false;
  if (!readNumber(file, vendorID) || vendorID != identity.vendorID) return false;
  if (!readNumber(file, size)) return false;
  if (!readNumber(file, driverVersion) || driverVersion != identity.driverVersion) return false;
  if (!readNumber(file, hash)) return false;
  // The length comes from the file: it must fit in what the file holds
  // before anything is allocated for it.
  const std::int64_t fileSize = file.size();
  // The first test also keeps the subtraction from wrapping below zero, and being signed it
  // refuses a negative file size. A file of 100 bytes allows a size of at most 52.
  if (fileSize < static_cast<std::int64_t>(kPipelineCacheHeaderSize) ||
      size > static_cast<std::uint64_t>(fileSize) - kPipelineCacheHeaderSize) {
    return false;
  }
  // With nothrow, a lack of memory becomes false, and the caller starts an empty cache, instead of
  // an exception.
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!bytes) return false;
  if (file.read(bytes.get(), size) != size) return false;
  if (fnv1a64(bytes.get(), size) != hash) return false;
  data.bytes = std::move(bytes);
  data.size = size;
  return true;
}

bool writePipelineCacheFile(Stream& file, const PipelineCacheIdentity& identity,
                            const std::uint8_t* data, std::uint64_t size) {
  // The fields fill this exactly: 4 + 16 + 4 + 4 + 8 + 4 + 8 = 48. A further field needs a larger
  // kPipelineCacheHeaderSize, or the writes run past the end.
  std::uint8_t header[kPipelineCacheHeaderSize];
  std::uint8_t* out = header;
  for (std::uint8_t byte : kMagic) *out++ = byte;
  std::memcpy(out, identity.uuid, VK_UUID_SIZE);
  out += VK_UUID_SIZE;
  out = putNumber(out, identity.deviceID);
  out = putNumber(out, identity.vendorID);
  out = putNumber(out, size);
  out = putNumber(out, identity.driverVersion);
  putNumber(out, fnv1a64(data, size));
  if (file.write(header, sizeof header) != sizeof header) return false;
  return size == 0 || file.write(data, size) == size;
}

bool loadPipelineCache() {
  PipelineCacheData data;
  bool valid = false;
  {
    StreamPtr file = openPipelineCacheFile();
    if (!isNullStream(file)) {
      valid = readPipelineCacheFile(
          *file, pipelineCacheIdentity(rendererDevice.properties.properties), data);
    }
  }
  if (!valid) {
    logNote("Starting new Vulkan cache");
    data = {};
  }
  // Without valid data the size is 0 and the pointer null, which Vulkan takes as a request for an
  // empty cache.
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = static_cast<std::size_t>(data.size);
  info.pInitialData = data.size ? data.bytes.get() : nullptr;
  if (gpuTestSwitches.failPipelineCacheCreation) return true;
  return vkCreatePipelineCache(rendererDevice.device, &info, nullptr, &pipelineCache) != VK_SUCCESS;
}

void savePipelineCache() {
  if (!pipelineCache) return;
  std::size_t size = 0;
  // With a null pointer the call only reports the size needed.
  if (vkGetPipelineCacheData(rendererDevice.device, pipelineCache, &size, nullptr) != VK_SUCCESS) {
    return;
  }
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  // Sets size to the bytes really written. If the cache outgrew the buffer since the first call,
  // the result is VK_INCOMPLETE and nothing is saved. The file is opened only after this, so a
  // failure here leaves the earlier one untouched.
  if (!bytes || vkGetPipelineCacheData(rendererDevice.device, pipelineCache, &size, bytes.get()) !=
                    VK_SUCCESS) {
    return;
  }
  StreamPtr file = openFileForWriting(kFileName);
  if (isNullStream(file)) return;
  writePipelineCacheFile(*file, pipelineCacheIdentity(rendererDevice.properties.properties),
                         bytes.get(), size);
  // Bytes the device did not take (a full disk) show only here; the file
  // left behind fails its check at the next start.
  if (!file->close()) logWarning(std::string(kFileName) + ": not all written");
}

void destroyPipelineCache() {
  if (pipelineCache) vkDestroyPipelineCache(rendererDevice.device, pipelineCache, nullptr);
  // Null makes a second destroy, or a late save, do nothing.
  pipelineCache = VK_NULL_HANDLE;
}

}  // namespace qh
