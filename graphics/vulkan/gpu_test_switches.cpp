/*
 * Defines the one instance that the renderer's code reads.
 */
#include "graphics/vulkan/gpu_test_switches.h"

namespace qh {

constinit GpuTestSwitches gpuTestSwitches;

}  // namespace qh
