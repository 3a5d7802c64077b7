// Pipeline cache files from the user folder, read for a device whose
// identity is all zeros (so that an input can match it).
#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "graphics/vulkan/pipeline_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::StreamPtr file = qh::openBuffer(data, static_cast<std::int64_t>(size), false);
  qh::PipelineCacheData cache;
  qh::readPipelineCacheFile(*file, qh::PipelineCacheIdentity{}, cache);
  return 0;
}
