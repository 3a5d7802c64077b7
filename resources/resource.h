#pragma once

// The resource registry: one `Resource` record per kind and normalised name,
// created on demand from any thread and kept until the resource teardown.
//
// Locks, outermost first: `registryMutex`, then `referenceMutex`, then a
// Resource's own `mutex`. `referenceMutex` is also taken before the load-queue
// mutex (queueing a load happens under it).
//
// Rule for every caller: never call a Lua API function that may allocate while
// holding `registryMutex`, `referenceMutex` or a Resource's `mutex`. Any Lua
// allocation can run a handle's finaliser, which takes `referenceMutex` and
// would deadlock. Convert Lua values to strings before locking anything.

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qh {

enum class ResourceState : std::uint32_t { Unloaded = 0, Loading = 1, Loaded = 2, Unloading = 3 };

struct Resource {
  Resource(std::string kindName, std::string name, Json::Value parameters)
      : name(std::move(name)), kindName(std::move(kindName)), parameters(std::move(parameters)) {}
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // Fixed for the record's life; handles point at kindName's text.
  const std::string name;  // normalised name
  const std::string kindName;
  const Json::Value parameters;  // null when the name has none

  // Guarded by referenceMutex. Each dependent holds exactly one reference.
  std::set<Resource*> dependencies;
  std::set<Resource*> dependents;
  std::set<Resource*> hardDependents;  // subset of dependents
  std::uint64_t referenceCount = 0;

  // Guards payload, state and registered.
  std::mutex mutex;
  void* payload = nullptr;  // owned by the kind; null while nothing is loaded
  ResourceState state = ResourceState::Unloaded;
  bool registered = false;
};

extern std::mutex registryMutex;
extern std::mutex referenceMutex;
// Set once the loader threads run; references are counted only while set.
extern std::atomic<bool> servicesUp;

// Thrown by getResource for a name whose parameters are nested too deep to
// read; no record is made for it.
struct UnreadableResourceName : std::runtime_error {
  UnreadableResourceName() : std::runtime_error("unreadable resource name") {}
};

// Finds or creates the Resource of a kind and name (a registered name, or any
// name, normalised). Never loads and never changes a count. Never returns null:
// throws UnreadableResourceName instead.
Resource* getResource(std::string_view kindName, std::string_view name);

// The Resource a project or the engine registered under (kind, name), found
// by the name as written or by its normalised form, whose `registered` flag
// is set; null otherwise. Never creates a record.
Resource* findRegisteredResource(std::string_view kindName, std::string_view name);

// Takes one reference while services are up; the first queues the load.
// Returns whether a reference was counted.
bool acquireResourceReference(Resource* resource);
// Drops one reference while services are up (releaseResource under
// referenceMutex). Returns whether a reference was dropped.
bool dropResourceReference(Resource* resource);

// With referenceMutex held, before the new holder is recorded (a dependent is
// inserted after this): counts one more reference and queues a decision when
// the Resource was not held from outside, which covers the first reference.
void countResourceReference(Resource* resource);

// With referenceMutex held.
inline bool isHeldFromOutside(const Resource* resource) {
  return resource->referenceCount > resource->dependents.size();
}

// With referenceMutex held: whether `resource` and every Resource that keeps it
// can go. On true, `closure` holds all of them.
bool collectResourceClosure(Resource* resource, std::set<Resource*>& closure);

// With referenceMutex held: a hard dependent, or anything outside reaching it.
bool isResourceNeeded(Resource* resource);

}  // namespace qh
