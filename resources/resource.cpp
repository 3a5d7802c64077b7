#include "resources/resource.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/log.h"
#include "resources/registry_maps.h"
#include "resources/resource_dependency.h"
#include "resources/resource_loading.h"
#include "resources/resource_name.h"

namespace qh {

std::mutex registryMutex;
std::mutex referenceMutex;
std::atomic<bool> servicesUp{false};

std::map<ResourceKey, Resource*, ResourceKeyLess> registeredResources;
std::map<ResourceKey, std::unique_ptr<Resource>, ResourceKeyLess> normalisedResources;

namespace {

// With registryMutex held.
Resource* findOrCreateNormalised(std::string_view kindName, std::string_view normalisedName,
                                 Json::Value&& parameters) {
  if (auto it = normalisedResources.find(ResourceKeyView(kindName, normalisedName));
      it != normalisedResources.end())
    return it->second.get();
  try {
    auto record = std::make_unique<Resource>(std::string(kindName), std::string(normalisedName),
                                             std::move(parameters));
    Resource* resource = record.get();
    normalisedResources.emplace(ResourceKey(kindName, normalisedName), std::move(record));
    return resource;
  } catch (const std::bad_alloc&) {
    // Every caller relies on a record; without one the process cannot go on.
    logError("OOM");
    std::abort();
  }
}

}  // namespace

Resource* getResource(std::string_view kindName, std::string_view name) {
  {
    std::lock_guard lock(registryMutex);
    if (auto it = registeredResources.find(ResourceKeyView(kindName, name));
        it != registeredResources.end())
      return it->second;
    // A name without parameters is its own normalised name.
    if (name.find('{') == std::string_view::npos)
      return findOrCreateNormalised(kindName, name, Json::Value());
  }
  // Parsing takes long enough that other threads should not wait on it.
  Json::Value parameters;
  const std::optional<std::string> normalised = parseResourceName(name, parameters);
  if (!normalised) throw UnreadableResourceName();
  std::lock_guard lock(registryMutex);
  return findOrCreateNormalised(kindName, *normalised, std::move(parameters));
}

Resource* findRegisteredResource(std::string_view kindName, std::string_view name) {
  Resource* found = nullptr;
  {
    std::lock_guard lock(registryMutex);
    if (auto it = registeredResources.find(ResourceKeyView(kindName, name));
        it != registeredResources.end())
      return it->second;
    if (name.find('{') == std::string_view::npos) {
      if (auto it = normalisedResources.find(ResourceKeyView(kindName, name));
          it != normalisedResources.end())
        found = it->second.get();
    }
  }
  if (!found && name.find('{') != std::string_view::npos) {
    Json::Value parameters;
    if (const std::optional<std::string> normalised = parseResourceName(name, parameters)) {
      std::lock_guard lock(registryMutex);
      if (auto it = normalisedResources.find(ResourceKeyView(kindName, *normalised));
          it != normalisedResources.end())
        found = it->second.get();
    }
  }
  if (!found) return nullptr;
  std::lock_guard lock(found->mutex);
  return found->registered ? found : nullptr;
}

void countResourceReference(Resource* resource) {
  // A Resource held only by dependents may be Unloaded or on its way there (a
  // group being unloaded together), so a new holder asks the loaders to look
  // at it again; a count of 0 is the common case of this.
  const bool wasHeldFromOutside = isHeldFromOutside(resource);
  ++resource->referenceCount;
  if (!wasHeldFromOutside) queueResourceLoad(resource);
}

bool acquireResourceReference(Resource* resource) {
  if (!servicesUp.load()) return false;
  std::lock_guard lock(referenceMutex);
  countResourceReference(resource);
  return true;
}

bool dropResourceReference(Resource* resource) {
  if (!servicesUp.load()) return false;
  std::lock_guard lock(referenceMutex);
  releaseResource(resource);
  return true;
}

bool collectResourceClosure(Resource* resource, std::set<Resource*>& closure) {
  // Depth first in the order of each dependents set, without recursion so
  // that long chains cannot exhaust the stack.
  struct Frame {
    Resource* resource;
    std::set<Resource*>::const_iterator next;
  };
  if (isHeldFromOutside(resource)) return false;
  closure.insert(resource);
  std::vector<Frame> stack{{resource, resource->dependents.begin()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.resource->dependents.end()) {
      stack.pop_back();
      continue;
    }
    Resource* dependent = *top.next++;
    if (closure.contains(dependent)) continue;
    if (isHeldFromOutside(dependent)) return false;
    closure.insert(dependent);
    stack.push_back({dependent, dependent->dependents.begin()});
  }
  return true;
}

bool isResourceNeeded(Resource* resource) {
  if (!resource->hardDependents.empty()) return true;
  if (resource->dependents.empty()) return isHeldFromOutside(resource);
  std::set<Resource*> closure;
  return !collectResourceClosure(resource, closure);
}

}  // namespace qh
