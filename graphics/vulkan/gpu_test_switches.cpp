#include "graphics/vulkan/gpu_test_switches.h"

namespace qh {

GpuTestSwitches gpuTestSwitches;

}  // namespace qh
