#pragma once

// Dependencies between Resources. A soft dependency keeps the other Resource
// referenced; a hard one also waits until it is Loaded, and is released only
// after the dependent's payload was destroyed. Each dependent holds exactly
// one reference on each of its dependencies.

#include <set>

namespace qh {

struct Resource;

// Records a soft dependency (once). Any thread; usually a loader.
void addResourceDependency(Resource* dependent, Resource* dependency);

// Records a hard dependency and returns once `dependency` is Loaded, or at
// once when that would close a cycle of hard dependencies (a WARNING names
// it). Loader threads only, never the game thread.
void addHardResourceDependency(Resource* dependent, Resource* dependency);

// Drops one reference; referenceMutex held. When the Resource is then held
// only by Resources that nothing else reaches, the whole group is queued for
// unloading.
void releaseResource(Resource* resource);

// Whether `target` is reached from `start` through hardDependents links.
bool findHardDependencyCycle(Resource* start, Resource* target, std::set<Resource*>& visited);

}  // namespace qh
