#pragma once

// A resource kind for tests, driven by the Resource's parameters or, for a
// name without parameters, by what `testKind().define` gave that name (so that
// Resources can name each other in cycles):
//   "fail": true          the loader returns no payload
//   "delayMs": n          the loader sleeps first
//   "gate": "g"           the loader waits until gate g is opened
//   "releaseGate": "g"    the release waits until gate g is opened
//   "soft": [...], "hard": [...]
//                         dependencies recorded by the loader; each entry is a
//                         name of the same kind or a [kind, name] pair
//   "file": true          the payload holds the entry's bytes, read through
//                         openFile (no payload when the entry is missing)
// Kind "Test" has no finish step, "TestFinish" has one. The logical entry name
// is the base name itself. Counters and the optional callbacks live in
// `testKind()`; header-only so that every test executable can use it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/file_sources.h"
#include "core/log.h"
#include "core/stream.h"
#include "resources/resource.h"
#include "resources/resource_dependency.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"

namespace qh::test {

inline constexpr const char* kTestKind = "Test";
inline constexpr const char* kTestFinishKind = "TestFinish";

// A one-way latch that tests open by name.
class TestGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    signal_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool open_ = false;
};

struct TestPayload {
  Resource* resource;
  std::string bytes;
};

struct TestKindState {
  std::atomic<int> loads{0};
  std::atomic<int> releases{0};  // payloads released (null ones too)
  std::atomic<int> finishes{0};
  std::atomic<int> baseNames{0};
  // Called on the loader thread before the payload is returned.
  std::function<void(Resource*)> onLoad;
  // Called on the finishing thread with the payload (possibly null).
  std::function<void(TestPayload*)> onFinish;
  // Called on the releasing thread before a payload is destroyed.
  std::function<void(TestPayload*)> onRelease;

  std::mutex mutex;  // guards the members below
  std::map<std::string, std::unique_ptr<TestGate>> gates;
  std::set<TestPayload*> livePayloads;
  std::vector<std::string> seenBaseNames;
  std::map<std::string, Json::Value, std::less<>> definitions;

  // Gives a plain name the behaviour of the JSON text `behaviour`.
  void define(const std::string& name, const std::string& behaviour) {
    Json::Value value;
    parseResourceName(behaviour, value);
    std::lock_guard lock(mutex);
    definitions[name] = value;
  }

  Json::Value behaviourOf(const Resource* resource) {
    if (resource->parameters.isObject()) return resource->parameters;
    std::lock_guard lock(mutex);
    auto it = definitions.find(resource->name);
    return it == definitions.end() ? Json::Value(Json::objectValue) : it->second;
  }

  TestGate& gate(const std::string& name) {
    std::lock_guard lock(mutex);
    auto& slot = gates[name];
    if (!slot) slot = std::make_unique<TestGate>();
    return *slot;
  }
};

inline TestKindState& testKind() {
  static TestKindState state;
  return state;
}

namespace detail {

inline std::string testEntryName(std::string_view baseName, const Resource*) {
  TestKindState& state = testKind();
  std::lock_guard lock(state.mutex);
  state.seenBaseNames.emplace_back(baseName);
  return std::string(baseName);
}

inline void addTestDependencies(Resource* resource, const Json::Value& list, bool hard) {
  for (const Json::Value& entry : list) {
    Resource* dependency = entry.isArray() ? getResource(entry[0].asString(), entry[1].asString())
                                           : getResource(resource->kindName, entry.asString());
    if (hard)
      addHardResourceDependency(resource, dependency);
    else
      addResourceDependency(resource, dependency);
  }
}

inline void* loadTestEntry(const std::string& entryName, Resource* resource) {
  TestKindState& state = testKind();
  const Json::Value behaviour = state.behaviourOf(resource);
  if (int delay = behaviour.get("delayMs", 0).asInt(); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (behaviour.isMember("gate")) state.gate(behaviour["gate"].asString()).wait();
  addTestDependencies(resource, behaviour["soft"], false);
  addTestDependencies(resource, behaviour["hard"], true);
  if (state.onLoad) state.onLoad(resource);
  ++state.loads;
  if (behaviour.get("fail", false).asBool()) return nullptr;

  auto payload = std::make_unique<TestPayload>(TestPayload{resource, {}});
  if (behaviour.get("file", false).asBool()) {
    StreamPtr stream = openFile(entryName);
    if (isNullStream(*stream)) return nullptr;
    payload->bytes.resize(static_cast<std::size_t>(stream->size()));
    payload->bytes.resize(stream->read(payload->bytes.data(), payload->bytes.size()));
  }
  std::lock_guard lock(state.mutex);
  state.livePayloads.insert(payload.get());
  return payload.release();
}

inline void finishTestEntry(void* payload) {
  TestKindState& state = testKind();
  ++state.finishes;
  if (state.onFinish) state.onFinish(static_cast<TestPayload*>(payload));
}

inline void releaseTestEntry(void* payload) {
  TestKindState& state = testKind();
  auto* entry = static_cast<TestPayload*>(payload);
  if (entry) {
    const Json::Value behaviour = state.behaviourOf(entry->resource);
    if (behaviour.isMember("releaseGate")) state.gate(behaviour["releaseGate"].asString()).wait();
  }
  if (state.onRelease) state.onRelease(entry);
  ++state.releases;
  if (!entry) return;
  {
    std::lock_guard lock(state.mutex);
    state.livePayloads.erase(entry);
  }
  delete entry;
}

}  // namespace detail

inline void registerTestKinds() {
  registerResourceKind(kTestKind, detail::testEntryName, detail::loadTestEntry,
                       detail::releaseTestEntry);
  registerResourceKind(kTestFinishKind, ResourceKind{{},
                                                     detail::testEntryName,
                                                     detail::loadTestEntry,
                                                     detail::finishTestEntry,
                                                     detail::releaseTestEntry});
}

// Counters, callbacks, gates and definitions back to their first state.
inline void resetTestKind() {
  TestKindState& state = testKind();
  state.loads = 0;
  state.releases = 0;
  state.finishes = 0;
  state.onLoad = nullptr;
  state.onFinish = nullptr;
  state.onRelease = nullptr;
  std::lock_guard lock(state.mutex);
  state.gates.clear();
  state.seenBaseNames.clear();
  state.definitions.clear();
}

// Runs finish steps as the game thread would until the readiness test holds.
// The bound only keeps a broken build from hanging the test run.
inline bool settleResources() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    finishLoadedResources();
    if (areResourcesReady()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Waits (without finishing anything) until `done` holds; bounded likewise.
inline bool waitFor(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline ResourceState stateOf(Resource* resource) {
  std::lock_guard lock(resource->mutex);
  return resource->state;
}

inline void* payloadOf(Resource* resource) {
  std::lock_guard lock(resource->mutex);
  return resource->payload;
}

// Whether the payload of `resource` waits for its finish step.
inline bool isPendingFinish(Resource* resource) {
  std::lock_guard lock(pendingFinishMutex);
  for (const PendingFinish& item : pendingFinish)
    if (item.resource == resource) return true;
  return false;
}

// The dependencies of a Resource, as "Kind name".
inline std::set<std::string> dependencyNamesOf(Resource* resource) {
  std::lock_guard lock(referenceMutex);
  std::set<std::string> names;
  for (Resource* dependency : resource->dependencies)
    names.insert(dependency->kindName + " " + dependency->name);
  return names;
}

inline std::uint64_t referencesOf(Resource* resource) {
  std::lock_guard lock(referenceMutex);
  return resource->referenceCount;
}

// Registers the test kinds and starts the services with real loader threads;
// tears everything down afterwards, freeing payloads that were left open.
class ResourceServicesTest : public testing::Test {
 protected:
  virtual unsigned loaderCount() const { return 4; }

  void SetUp() override {
    // Warnings that tests expect must not count as repeats of earlier ones.
    rotateLogRepeats();
    rotateLogRepeats();
    resetTestKind();
    registerTestKinds();
    startResourceServices(loaderCount());
  }

  void TearDown() override {
    shutdownResourceServices();
    std::lock_guard lock(testKind().mutex);
    for (TestPayload* payload : testKind().livePayloads) delete payload;
    testKind().livePayloads.clear();
  }

  Resource* test(std::string_view name) { return getResource(kTestKind, name); }
  Resource* finishing(std::string_view name) { return getResource(kTestFinishKind, name); }
};

}  // namespace qh::test
