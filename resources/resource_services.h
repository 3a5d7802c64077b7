#pragma once

// Start and teardown of the resource services, as the engine services task
// and shutdown call them.

namespace qh {

// The logical processor count clamped to 1..64.
unsigned clampResourceLoaderCount(int logicalProcessors);
unsigned machineResourceLoaderCount();

// Starts the loader threads, adds the update hook finishLoadedResources
// (priority 0; once per process, since hooks cannot be removed), prints
// "Number of resource loader threads: " and the count, and sets servicesUp.
void startResourceServices(unsigned loaderCount);
inline void startResourceServices() { startResourceServices(machineResourceLoaderCount()); }

// When servicesUp is set: clears it, drops every outside reference, drains
// the loaders and pending finish steps, stops the loader threads, warns
// "<kind> left open" for each Resource still not Unloaded and frees every
// record and kind, leaving the registry as at process start.
void shutdownResourceServices();

}  // namespace qh
