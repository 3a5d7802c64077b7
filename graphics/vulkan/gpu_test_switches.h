#pragma once

#include <volk.h>

#include <cstdint>
#include <vector>

namespace qh {

// Test-only switches: pretend about the memory chosen, so that the staging
// paths run on a device whose memory is all host-visible and coherent, and
// make single steps fail as a driver or a full heap could. All off in the
// engine, which never sets them; set only by tests before the work they
// affect, in their own process or in the test programs' copy of the
// executable, which reads a few from its environment
// (tests/switches/test_switches_from_environment.cpp).
struct GpuTestSwitches {
  // Report memory as not host-visible where the flags allow a transfer instead.
  bool memoryNotHostVisible = false;
  bool memoryNotCoherent = false;
  bool failPipelineCacheCreation = false;
  bool failTimelineCreation = false;
  bool failImageRecordAllocation = false;
  bool failImageCreation = false;
  bool failQuadBuffer = false;
  bool failAcquireSemaphores = false;
  // Raises the swapchain's image count to at least this many (0: no floor).
  std::uint32_t swapchainImageFloor = 0;
  // Every device reports Vulkan 1.2, so that bring-up refuses it after the
  // window exists.
  bool pretendOldDriver = false;
  // Every image draw records alone, as a reference for merged sprite runs.
  bool noSpriteRuns = false;
  // The game-resolution canvas is drawn with its Material also where a copy
  // shows the same pixels, as a reference for the copy.
  bool drawGameResolutionCanvas = false;
  // Added to the usage of uploaded images, so that tests can read them back.
  VkImageUsageFlags extraUploadImageUsage = 0;
  // Added to the usage of canvas colour images, for the same reason.
  VkImageUsageFlags extraCanvasImageUsage = 0;
  // When not empty, bring-up sees only the surface's formats listed here.
  std::vector<VkFormat> offeredSurfaceFormats;
};

// Constant-initialised, so that a test program's static initialiser may set it.
extern constinit GpuTestSwitches gpuTestSwitches;

}  // namespace qh
