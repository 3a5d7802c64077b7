#pragma once

// Asynchronous loading: loader threads take Resources from `loadQueue` and
// load, unload or leave each one as its needs say. Kinds with a finish step
// hand their payload to the game thread (`finishLoadedResources`), the others
// publish at once.
//
// Locks: referenceMutex before loadQueueMutex (queueing happens under it);
// loadQueueMutex before pendingFinishMutex (readiness test). Loaders run
// builders, loaders and releases with no lock held; finish steps and the
// publications that follow them also run with no lock held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qh {

struct Resource;

struct PendingFinish {
  Resource* resource;
  void* payload;
};

extern std::deque<Resource*> loadQueue;  // may hold a Resource several times
extern std::mutex loadQueueMutex;
extern std::condition_variable loadQueueSignal;
extern std::atomic<std::uint64_t> waitingLoaders;  // changed under loadQueueMutex
extern std::vector<std::thread> loaderThreads;
extern std::atomic<bool> loaderStop;  // set until loader threads are started
extern std::vector<PendingFinish> pendingFinish;
extern std::mutex pendingFinishMutex;

// Appends to loadQueue and wakes one loader; referenceMutex held.
void queueResourceLoad(Resource* resource);

// The body of each loader thread.
void resourceLoaderMain();

// Builds the entry name, loads and hands the payload on. No lock held; the
// caller has just moved the state from Unloaded to Loading.
void loadResource(Resource* resource);

// Stores the payload and makes the Resource Loaded, or unloads it at once when
// nothing needs it any more. No lock held.
void publishResourceData(Resource* resource, void* payload);

// Takes the payload out, releases the dependencies and destroys the payload.
// Both locks are held on entry (referenceMutex, then the Resource's mutex)
// and released by it.
void unloadResource(Resource* resource, std::unique_lock<std::mutex>& referenceLock,
                    std::unique_lock<std::mutex>& resourceLock);

// Update hook (priority 0): runs the pending finish steps and publishes.
void finishLoadedResources();

// Every loader waiting, the queue empty and no payload waiting for or going
// through its finish step.
bool areResourcesReady();

// Starts `count` loader threads (loaderStop cleared first), and stops and
// joins them (whatever is still queued stays queued).
void startResourceLoaderThreads(unsigned count);
void stopResourceLoaderThreads();

}  // namespace qh
