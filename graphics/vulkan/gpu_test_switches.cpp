#include "graphics/vulkan/gpu_test_switches.h"

#include <cstdlib>
#include <cstring>

namespace qh {
namespace {

GpuTestSwitches switchesFromEnvironment() {
  GpuTestSwitches switches;
  const char* oldDriver = std::getenv("QH_TEST_OLD_VULKAN_DRIVER");
  switches.pretendOldDriver = oldDriver && std::strcmp(oldDriver, "1") == 0;
  const char* noRuns = std::getenv("QH_TEST_NO_SPRITE_RUNS");
  switches.noSpriteRuns = noRuns && std::strcmp(noRuns, "1") == 0;
  const char* drawCanvas = std::getenv("QH_TEST_DRAW_GAME_CANVAS");
  switches.drawGameResolutionCanvas = drawCanvas && std::strcmp(drawCanvas, "1") == 0;
  return switches;
}

}  // namespace

GpuTestSwitches gpuTestSwitches = switchesFromEnvironment();

}  // namespace qh
