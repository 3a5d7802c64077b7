#pragma once

#include <volk.h>

namespace qh {

// The one pipeline cache of every graphics pipeline; null until bring-up.
extern VkPipelineCache pipelineCache;

// Creates the pipeline cache. Returns true only when vkCreatePipelineCache failed.
bool loadPipelineCache();

void destroyPipelineCache();

}  // namespace qh
