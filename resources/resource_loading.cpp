#include "resources/resource_loading.h"

#include <SDL3/SDL_timer.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/entry_name.h"
#include "core/log.h"
#include "platform/float_mode.h"
#include "platform/thread_name.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"

namespace qh {

std::deque<Resource*> loadQueue;
std::mutex loadQueueMutex;
std::condition_variable loadQueueSignal;
std::atomic<std::uint64_t> waitingLoaders{0};
std::vector<std::thread> loaderThreads;
std::atomic<bool> loaderStop{true};
std::vector<PendingFinish> pendingFinish;
std::mutex pendingFinishMutex;

namespace {

// Payloads taken out of pendingFinish whose finish and publication have not
// ended yet; they still count as pending. Guarded by pendingFinishMutex.
std::size_t finishesInFlight = 0;
// The batch being finished. Only one thread finishes at a time (the game
// thread, or the shutdown drain once the game thread has ended); kept across
// calls so that finishing allocates nothing once warmed up.
std::vector<PendingFinish> finishBatch;

void releasePayload(const ResourceKind& kind, void* payload) {
  if (kind.release != defaultKindRelease) kind.release(payload);
}

// Loader steps 4 to 7: load, unload or leave the Resource as its needs say.
void decideQueuedResource(Resource* resource) {
  std::unique_lock referenceLock(referenceMutex);
  const bool needed = isResourceNeeded(resource);
  std::unique_lock resourceLock(resource->mutex);
  if (needed) {
    if (resource->state != ResourceState::Unloaded) return;
    resource->state = ResourceState::Loading;
    resourceLock.unlock();
    referenceLock.unlock();
    loadResource(resource);
  } else if (resource->state == ResourceState::Loaded) {
    // Decided and done under the same locks: nothing can make it needed in
    // between, so an unload is never abandoned half way.
    resource->state = ResourceState::Unloading;
    unloadResource(resource, referenceLock, resourceLock);
  }
}

}  // namespace

void queueResourceLoad(Resource* resource) {
  {
    std::lock_guard lock(loadQueueMutex);
    loadQueue.push_back(resource);
  }
  loadQueueSignal.notify_one();
}

void resourceLoaderMain() {
  enterEngineThread();
  nameCurrentThread("qh-loader");
  for (;;) {
    Resource* resource;
    {
      std::unique_lock lock(loadQueueMutex);
      while (loadQueue.empty() && !loaderStop.load()) {
        ++waitingLoaders;
        loadQueueSignal.wait(lock);
        --waitingLoaders;
      }
      if (loaderStop.load()) return;
      resource = loadQueue.front();
      loadQueue.pop_front();
    }
    decideQueuedResource(resource);
  }
}

void loadResource(Resource* resource) {
  const ResourceKind& kind = findResourceKind(resource->kindName);
  const std::string_view name = resource->name;
  const std::string_view nameBeforeParameters = name.substr(0, name.find('{'));
  // Built-in resources ("*...") lie outside every folder.
  std::string baseName = name.starts_with('*') ? std::string() : kind.folder;
  baseName += nameBeforeParameters;

  void* payload = nullptr;
  try {
    payload = kind.load(hashEntryName(kind.entryName(baseName, resource)), resource);
  } catch (const std::exception& error) {
    // A kind reports failures by a null payload; anything thrown past it
    // (an allocation sized from a file, say) ends the same way.
    logError(resource->kindName + " load failed (" + error.what() + ")");
    payload = nullptr;
  }

  if (kind.finish) {
    std::lock_guard lock(pendingFinishMutex);
    pendingFinish.push_back({resource, payload});
  } else {
    publishResourceData(resource, payload);
  }
}

void publishResourceData(Resource* resource, void* payload) {
  void* replaced = nullptr;
  {
    std::unique_lock referenceLock(referenceMutex);
    std::unique_lock resourceLock(resource->mutex);
    if (resource->payload) {
      logWarning("Impossible res fail");
      replaced = resource->payload;
    }
    resource->payload = payload;
    if (isResourceNeeded(resource))
      resource->state = ResourceState::Loaded;
    else
      unloadResource(resource, referenceLock, resourceLock);
  }
  // The payload published over is destroyed rather than lost.
  if (replaced) releasePayload(findResourceKind(resource->kindName), replaced);
}

void unloadResource(Resource* resource, std::unique_lock<std::mutex>& referenceLock,
                    std::unique_lock<std::mutex>& resourceLock) {
  const ResourceKind& kind = findResourceKind(resource->kindName);
  void* payload = std::exchange(resource->payload, nullptr);

  // Soft dependencies go first; hard ones must outlive the payload.
  for (auto it = resource->dependencies.begin(); it != resource->dependencies.end();) {
    Resource* dependency = *it;
    if (dependency->hardDependents.contains(resource)) {
      ++it;
      continue;
    }
    dependency->dependents.erase(resource);
    releaseResource(dependency);
    it = resource->dependencies.erase(it);
  }
  const bool hardDependenciesLeft = !resource->dependencies.empty();
  if (!hardDependenciesLeft) resource->state = ResourceState::Unloaded;
  resourceLock.unlock();
  referenceLock.unlock();

  releasePayload(kind, payload);

  if (!hardDependenciesLeft) return;
  referenceLock.lock();
  for (Resource* dependency : resource->dependencies) {
    dependency->dependents.erase(resource);
    dependency->hardDependents.erase(resource);
    releaseResource(dependency);
  }
  resource->dependencies.clear();
  resourceLock.lock();
  resource->state = ResourceState::Unloaded;
  resourceLock.unlock();
  // A reference taken while it was Unloading found nothing to do; look again.
  if (isResourceNeeded(resource)) queueResourceLoad(resource);
  referenceLock.unlock();
}

void finishLoadedResources() {
  {
    std::lock_guard lock(pendingFinishMutex);
    if (pendingFinish.empty()) return;
    finishBatch.swap(pendingFinish);
    finishesInFlight += finishBatch.size();
  }
  // No lock is held here: a finish step may run a script that asks for the
  // readiness test, and loaders keep appending meanwhile.
  for (const PendingFinish& item : finishBatch) {
    const ResourceKind& kind = findResourceKind(item.resource->kindName);
    if (kind.finish) kind.finish(item.payload);
    publishResourceData(item.resource, item.payload);
    std::lock_guard lock(pendingFinishMutex);
    --finishesInFlight;
  }
  finishBatch.clear();
}

bool areResourcesReady() {
  std::lock_guard queueLock(loadQueueMutex);
  if (waitingLoaders.load() != loaderThreads.size() || !loadQueue.empty()) return false;
  std::lock_guard finishLock(pendingFinishMutex);
  return pendingFinish.empty() && finishesInFlight == 0;
}

void startResourceLoaderThreads(unsigned count) {
  loaderStop.exchange(false);
  loaderThreads.reserve(count);
  for (unsigned i = 0; i < count; ++i) loaderThreads.emplace_back(resourceLoaderMain);
}

void stopResourceLoaderThreads() {
  loaderStop.exchange(true);
  // Taking the mutex once orders the flag before any loader's next check.
  { std::lock_guard lock(loadQueueMutex); }
  loadQueueSignal.notify_all();
  for (std::thread& thread : loaderThreads) thread.join();
  loaderThreads.clear();
}

}  // namespace qh
