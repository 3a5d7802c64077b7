// The test switches a test of the executable sets through the environment,
// linked only into the test programs' copy of the executable
// (quillhaven_with_test_switches): the shipped executable reads no
// environment variable of its own.
//   QH_TEST_OLD_VULKAN_DRIVER=1     every device reports Vulkan 1.2
//   QH_TEST_NO_SPRITE_RUNS=1        every image draw records alone
//   QH_TEST_DRAW_GAME_CANVAS=1      the game canvas is drawn where a copy would do
//   QH_TEST_MISSING_AL_ENTRY=NAME   OpenAL's lookup reports the entry point NAME
//                                   missing (the missing-extension branch on a
//                                   complete OpenAL)

#include <AL/al.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine_services.h"
#include "graphics/vulkan/gpu_test_switches.h"

namespace qh {
namespace {

bool switchedOn(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

std::string missingAlEntry;

void* lookUpAlEntryButTheMissingOne(const char* name) {
  return missingAlEntry == name ? nullptr : alGetProcAddress(name);
}

// Before main: the switches and the lookup are constant-initialised, so they
// are there to be set whatever the order of the static initialisers.
const bool switchesRead = [] {
  gpuTestSwitches.pretendOldDriver = switchedOn("QH_TEST_OLD_VULKAN_DRIVER");
  gpuTestSwitches.noSpriteRuns = switchedOn("QH_TEST_NO_SPRITE_RUNS");
  gpuTestSwitches.drawGameResolutionCanvas = switchedOn("QH_TEST_DRAW_GAME_CANVAS");
  if (const char* missing = std::getenv("QH_TEST_MISSING_AL_ENTRY"); missing && *missing) {
    missingAlEntry = missing;
    setAlEntryLookup(lookUpAlEntryButTheMissingOne);
  }
  return true;
}();

}  // namespace
}  // namespace qh
