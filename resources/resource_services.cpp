/*
 * Brings the resource loader threads up and later takes them and the registry down. The servicesUp
 * flag links the two halves: start sets it as its last step, and shutdown goes on only if it was
 * set. Shutdown has to drop references, run finish steps until the loaders are done, stop the
 * threads and only then clear the maps.
 */
#include "resources/resource_services.h"

#include <SDL3/SDL_cpuinfo.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "resources/registry_maps.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"

namespace qh {

unsigned clampResourceLoaderCount(int logicalProcessors) {
  // A count of 0 or less gives 1, and 128 gives 64.
  return static_cast<unsigned>(std::clamp(logicalProcessors, 1, 64));
}

unsigned machineResourceLoaderCount() {
  return clampResourceLoaderCount(SDL_GetNumLogicalCPUCores());
}

void startResourceServices(unsigned loaderCount) {
  loaderCount = std::clamp(loaderCount, 1u, 64u);
  startResourceLoaderThreads(loaderCount);
  static std::once_flag hookAdded;
  std::call_once(hookAdded, [] { addUpdateHook({finishLoadedResources, 0}); });
  printLine("Number of resource loader threads: " + std::to_string(loaderCount));
  // Last: nothing is queued before a loader can take it.
  servicesUp.exchange(true);
}

void shutdownResourceServices() {
  if (!servicesUp.exchange(false)) return;

  {
    std::lock_guard registryLock(registryMutex);
    for (auto& [key, resource] : normalisedResources) {
      std::lock_guard referenceLock(referenceMutex);
      while (isHeldFromOutside(resource.get())) releaseResource(resource.get());
    }
  }

  // Loaders may still load and publish; the finish steps are run here now
  // that the game thread has ended.
  while (!areResourcesReady()) {
    finishLoadedResources();
    // The delay is in nanoseconds: a pause of 1 ms keeps this wait from spinning.
    SDL_DelayPrecise(1'000'000);
  }
  stopResourceLoaderThreads();

  std::lock_guard registryLock(registryMutex);
  for (auto& [key, resource] : normalisedResources) {
    std::unique_lock resourceLock(resource->mutex);
    if (resource->state != ResourceState::Unloaded) {
      // Unlocked first so that the Resource's mutex is not held while logging.
      resourceLock.unlock();
      logMessage("WARNING", resource->kindName + " left open", 2);
    }
  }
  // registeredResources refers to Resources by plain pointer, so it is emptied before
  // normalisedResources, which holds them through smart pointers.
  registeredResources.clear();
  normalisedResources.clear();
  resourceKinds.clear();
  std::lock_guard queueLock(loadQueueMutex);
  loadQueue.clear();
}

}  // namespace qh
