#include "resources/resource_dependency.h"

#include <chrono>
#include <thread>

#include <mutex>
#include <vector>

#include "core/log.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"

namespace qh {

namespace {

// referenceMutex held. Returns false when the link already existed.
bool linkDependency(Resource* dependent, Resource* dependency) {
  if (dependent->dependencies.contains(dependency)) return false;
  countResourceReference(dependency);
  dependent->dependencies.insert(dependency);
  dependency->dependents.insert(dependent);
  return true;
}

}  // namespace

void addResourceDependency(Resource* dependent, Resource* dependency) {
  std::lock_guard lock(referenceMutex);
  linkDependency(dependent, dependency);
}

void addHardResourceDependency(Resource* dependent, Resource* dependency) {
  {
    std::lock_guard lock(referenceMutex);
    // A link recorded earlier as soft becomes hard: the caller needs the
    // payload, and it must outlive the dependent's own.
    linkDependency(dependent, dependency);
    dependency->hardDependents.insert(dependent);
    std::set<Resource*> visited;
    if (findHardDependencyCycle(dependent, dependency, visited)) {
      logWarning("Cycle detected in hard dependency: [" + dependency->kindName + "] " +
                 dependency->name + " from [" + dependent->kindName + "] " + dependent->name);
      return;
    }
  }

  std::unique_lock lock(dependency->mutex);
  bool warned = false;
  while (dependency->state != ResourceState::Loaded) {
    if (dependency->state == ResourceState::Unloaded) {
      // Nothing else would load it: it is loaded here, on this thread, so
      // that a hard dependency never waits for a free loader.
      if (warned) logWarning("Impossible fail R");
      if (warned && !servicesUp.load()) break;
      warned = true;
      dependency->state = ResourceState::Loading;
      lock.unlock();
      loadResource(dependency);
      lock.lock();
      continue;
    }
    lock.unlock();
    // A plain sleep: SDL's lazily initialised timer state is invisible to the
    // race checker when loader threads reach it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

void releaseResource(Resource* resource) {
  if (resource->dependents.size() >= resource->referenceCount) {
    logWarning(resource->kindName + " res underflow");
    return;
  }
  --resource->referenceCount;
  if (isHeldFromOutside(resource)) return;
  std::set<Resource*> closure;
  if (!collectResourceClosure(resource, closure)) return;
  for (Resource* member : closure)
    if (member->hardDependents.empty()) queueResourceLoad(member);
}

bool findHardDependencyCycle(Resource* start, Resource* target, std::set<Resource*>& visited) {
  if (start == target) return true;
  visited.insert(start);
  for (Resource* hardDependent : start->hardDependents)
    if (!visited.contains(hardDependent) && findHardDependencyCycle(hardDependent, target, visited))
      return true;
  return false;
}

}  // namespace qh
