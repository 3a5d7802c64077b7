/*
 * Drives Resources through load, publication, finish step and unload on real loader threads, using
 * a test kind that counts its loads, releases and finishes. A test looks up a Resource, takes a
 * reference, lets the work settle, then checks state, payload and counters. Named gates hold a
 * load or a release open so that a test can act in the middle of it, and they must be opened
 * before the test settles. With a single loader, whatever is queued behind a gated load stays
 * queued, which makes the queue itself observable.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "resources/resource_services.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

namespace qh {
namespace {

using test::isPendingFinish;
using test::payloadOf;
using test::settleResources;
using test::stateOf;
using test::testKind;
using test::waitFor;

// Counts entries instead of answering yes or no, because the queue may hold one Resource twice.
// The result is a snapshot: it stays steady only while the loader is held at a gate.
std::size_t queuedCount(Resource* resource) {
  std::lock_guard lock(loadQueueMutex);
  return static_cast<std::size_t>(std::count(loadQueue.begin(), loadQueue.end(), resource));
}

class ResourceLoading : public test::ResourceServicesTest {};

// One loader, so that a gated load keeps the queue behind it waiting.
class OneLoader : public test::ResourceServicesTest {
 protected:
  unsigned loaderCount() const override { return 1; }

  // Occupies the only loader until the gate "busy" opens.
  void occupyLoader() {
    // The reference is never dropped here, so the blocker stays loaded after its gate opens and
    // adds one to the load counter of every test that calls this. Waiting for Loading proves that
    // the loader has taken the blocker; without the wait it might still be free when the test
    // queues its own work.
    Resource* blocker = test(R"(blocker{"gate":"busy"})");
    acquireResourceReference(blocker);
    ASSERT_TRUE(waitFor([&] { return stateOf(blocker) == ResourceState::Loading; }));
  }
  // Lets the blocker's load end, after which the loader goes on with the queue. Call it before
  // settling, since the held load cannot settle by itself.
  void freeLoader() { testKind().gate("busy").open(); }
};

TEST_F(ResourceLoading, LoadPublishAndUnload) {
  struct Case {
    const char* kind;
    const char* name;
    // Whether a payload is expected once the load has settled. The state cannot tell success from
    // failure, as it is Loaded in both cases.
    bool payload;
  };
  const std::vector<Case> cases = {
      {"Test", "plain", true},
      {"Test", R"(broken{"fail":true})", false},
      {"TestFinish", "finished", true},
      {"Nobody", "misspelt", false},  // a kind nobody registered
  };
  const std::size_t kindCount = resourceKinds.size();
  for (const Case& c : cases) {
    Resource* resource = getResource(c.kind, c.name);
    acquireResourceReference(resource);
    ASSERT_TRUE(settleResources()) << c.name;
    EXPECT_EQ(stateOf(resource), ResourceState::Loaded) << c.name;
    EXPECT_EQ(payloadOf(resource) != nullptr, c.payload) << c.name;
    // A failed load is not retried while it stays loaded.
    acquireResourceReference(resource);
    // The count goes from 1 to 2 and back to 1, so the Resource stays needed throughout. A retry
    // of the failed load would push the load total below past 3.
    dropResourceReference(resource);
    ASSERT_TRUE(settleResources());
    dropResourceReference(resource);
    ASSERT_TRUE(settleResources()) << c.name;
    EXPECT_EQ(stateOf(resource), ResourceState::Unloaded) << c.name;
    EXPECT_EQ(payloadOf(resource), nullptr) << c.name;
  }
  EXPECT_EQ(resourceKinds.size(), kindCount);  // no default record was inserted
  // The loads are "plain", "broken" and "finished". The unregistered kind reaches none of the test
  // kind's functions, and only the TestFinish Resource has a finish step.
  EXPECT_EQ(testKind().loads, 3);
  EXPECT_EQ(testKind().releases, 3);  // the failed load's null payload too
  EXPECT_EQ(testKind().finishes, 1);
}

// The base name is the part before the brace, without the blanks that touch the brace, and with
// the kind's folder in front unless it starts with '*'. With folder "f/", the name 'sp ace
// {"a":1}' gives "f/sp ace": the inner blank stays and the last one goes. An empty base leaves
// just the folder.
TEST_F(ResourceLoading, BaseNamesTakeTheFolderExceptBuiltIns) {
  resourceKinds.find("Test")->second.folder = "f/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(*P{"a":1})", "*P"}, {"*P", "*P"},         {R"(n{"a":1})", "f/n"},
      {R"({"a":1})", "f/"},   {"plain", "f/plain"}, {"sp ace {\"a\":1}", "f/sp ace"},
  };
  for (const auto& [name, baseName] : cases) {
    {
      // Loader threads share this list, hence the lock. Emptying it for each case lets the
      // comparison with a one-element vector also prove that the load asked for a base name
      // exactly once.
      std::lock_guard lock(testKind().mutex);
      testKind().seenBaseNames.clear();
    }
    Resource* resource = test(name);
    acquireResourceReference(resource);
    ASSERT_TRUE(settleResources());
    std::lock_guard lock(testKind().mutex);
    EXPECT_EQ(testKind().seenBaseNames, std::vector<std::string>{baseName}) << name;
  }
}

// The entry name is the CRC-64 of the logical name in plain decimal, with no padding, so the empty
// name gives "0". "123456789" is the customary check string for CRCs. The packed archive test
// below names its entries with the same hash, and archives depend on it staying the same.
TEST(ResourceEntryName, HashIsDecimalCrc64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0"}, {"123456789", "7800480153909949255"}, {"a", "6093108618008534114"}};
  for (const auto& [logical, entry] : cases) EXPECT_EQ(hashEntryName(logical), entry) << logical;
}

// Packs entries under the hashes of their logical names, mounts the archive and loads them by
// short name, so the folder prefix, the hash and the archive lookup all have to agree.
TEST_F(ResourceLoading, EntriesLoadFromAPackedArchive) {
  test::TempFolder folder;
  constexpr int kEntries = 64;
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<tools::PackEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    // Sizes run from 300 to 2631 bytes in steps of 37, and the first byte of entry i is i, so a
    // mix-up of two entries shows in both length and content.
    std::vector<std::uint8_t>& bytes = contents.emplace_back(300 + i * 37);
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(b * 7 + i);
  }
  // This is a second loop because contents has reached its final size by now; while it was still
  // growing, its elements could move.
  for (int i = 0; i < kEntries; ++i)
    entries.push_back({*entryNumberOf(hashEntryName("assets/e" + std::to_string(i))), contents[i]});
  const std::string archive = (folder.path() / "arch.qha").string();
  ASSERT_EQ(tools::writeArchive(archive, entries), "");
  ASSERT_TRUE(mountSource(archive));
  // With this folder, "e5" is looked up as "assets/e5", the name whose hash was packed above.
  resourceKinds.find("Test")->second.folder = "assets/";

  std::vector<Resource*> resources;
  for (int i = 0; i < kEntries; ++i) {
    resources.push_back(test("e" + std::to_string(i) + R"({"file":true})"));
    acquireResourceReference(resources.back());
  }
  // An entry that is in no source counts as a failed load: the Resource still becomes Loaded, with
  // a null payload, and does not keep the others from settling.
  Resource* missing = test(R"(absent{"file":true})");
  acquireResourceReference(missing);
  ASSERT_TRUE(settleResources());
  for (int i = 0; i < kEntries; ++i) {
    auto* payload = static_cast<test::TestPayload*>(payloadOf(resources[i]));
    ASSERT_NE(payload, nullptr) << i;
    EXPECT_EQ(payload->bytes, std::string(contents[i].begin(), contents[i].end())) << i;
  }
  EXPECT_EQ(stateOf(missing), ResourceState::Loaded);
  EXPECT_EQ(payloadOf(missing), nullptr);
  // Mounted sources outlive the test body, so they are cleared before the temporary folder goes
  // out of scope.
  clearSources();
}

TEST_F(ResourceLoading, LastReferenceDroppedWhileLoadingReleasesAtPublication) {
  Resource* resource = test(R"(slow{"gate":"g"})");
  acquireResourceReference(resource);
  // The drop has to come after the loader has started. Dropped while merely queued, the Resource
  // would be a different case, and one load would no longer be certain.
  ASSERT_TRUE(waitFor([&] { return stateOf(resource) == ResourceState::Loading; }));
  dropResourceReference(resource);
  // Nothing can be released yet: the load is still held at its gate and has published no payload.
  EXPECT_EQ(testKind().releases, 0);
  testKind().gate("g").open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(resource), ResourceState::Unloaded);
  EXPECT_EQ(testKind().loads, 1);
  EXPECT_EQ(testKind().releases, 1);
}

// Whether to unload is decided when the loader reaches the queue entry, not when the entry is
// made. A reference taken in between therefore cancels the unload and leaves a stale entry that
// does nothing.
TEST_F(OneLoader, ReferenceTakenAgainWhileQueuedForUnloadStaysLoaded) {
  Resource* resource = test("kept");
  acquireResourceReference(resource);
  ASSERT_TRUE(settleResources());
  void* payload = payloadOf(resource);
  // The Resource must have settled before this point, because its own load needs the only loader.
  occupyLoader();
  dropResourceReference(resource);
  EXPECT_EQ(queuedCount(resource), 1u);
  acquireResourceReference(resource);
  freeLoader();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(resource), ResourceState::Loaded);
  // An equal address alone proves little, since a reload could be given the same memory again. The
  // counters below rule that out.
  EXPECT_EQ(payloadOf(resource), payload);
  EXPECT_EQ(testKind().loads, 2);  // the blocker and the kept one, once
  EXPECT_EQ(testKind().releases, 0);
}

TEST_F(OneLoader, QueuedTwiceLoadsOnce) {
  occupyLoader();
  Resource* resource = test("twice");
  acquireResourceReference(resource);
  {
    // The acquire above made the first entry and this call makes the second by hand, with
    // referenceMutex held around it. The loader finds the Resource already loaded at the second
    // entry and passes over it.
    std::lock_guard lock(referenceMutex);
    queueResourceLoad(resource);
  }
  EXPECT_EQ(queuedCount(resource), 2u);
  freeLoader();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(resource), ResourceState::Loaded);
  // One load is the blocker's and one is this Resource's.
  EXPECT_EQ(testKind().loads, 2);
}

TEST_F(OneLoader, StoppedLoadersEndWithWorkQueued) {
  occupyLoader();
  Resource* first = test("first");
  Resource* second = test("second");
  acquireResourceReference(first);
  acquireResourceReference(second);
  // The stop has to wait for the loader held at the gate, and that gate is opened further down by
  // this thread. Called directly, the stop would never return.
  std::thread stopper(stopResourceLoaderThreads);
  // The flag must be up before the gate opens. Otherwise the freed loader could take "first"
  // before it learns that it should end.
  ASSERT_TRUE(waitFor([] { return loaderStop.load(); }));
  freeLoader();
  stopper.join();
  EXPECT_TRUE(loaderThreads.empty());
  // Stopping neither runs nor discards queued work: both entries are still there, one for each
  // Resource.
  EXPECT_EQ(queuedCount(first) + queuedCount(second), 2u);
  EXPECT_EQ(stateOf(first), ResourceState::Unloaded);
  // Loaders started again take the work that was left.
  startResourceLoaderThreads(1);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(second), ResourceState::Loaded);
}

// Calls the publication directly on a Resource that already has a payload. The new payload becomes
// the Resource's own, the old one is released once, and the state stays Loaded.
TEST_F(ResourceLoading, PublishingOverAPayloadReleasesTheOldOne) {
  Resource* resource = test("twice published");
  acquireResourceReference(resource);
  ASSERT_TRUE(settleResources());
  // Capturing starts only after the first load has settled, so the text holds just what the second
  // publication prints.
  test::CapturedOutput output;
  publishResourceData(resource, new test::TestPayload{resource, "new"});
  EXPECT_EQ(output.take(), "WARNING: Impossible res fail\n");
  EXPECT_EQ(testKind().releases, 1);
  EXPECT_EQ(static_cast<test::TestPayload*>(payloadOf(resource))->bytes, "new");
  EXPECT_EQ(stateOf(resource), ResourceState::Loaded);
}

// A group that is being unloaded is Unloaded member by member; a reference
// taken on an unloaded member before the rest has gone must load it again.
TEST_F(OneLoader, ReferenceOnUnloadedMemberOfAGroupLoadsIt) {
  // The two depend on each other, so the one reference on "a" loads both, and dropping it lets
  // both go. The shared release gate stops the loader between the two unloads.
  testKind().define("a", R"({"soft":["b"],"releaseGate":"gone"})");
  testKind().define("b", R"({"soft":["a"],"releaseGate":"gone"})");
  Resource* a = test("a");
  Resource* b = test("b");
  acquireResourceReference(a);
  ASSERT_TRUE(settleResources());
  dropResourceReference(a);
  // Both are queued in pointer order; the loader stops in the first one's
  // release, its state already Unloaded, the other still Loaded.
  Resource* firstGone = std::min(a, b);
  ASSERT_TRUE(waitFor([&] { return stateOf(firstGone) == ResourceState::Unloaded; }));
  acquireResourceReference(firstGone);
  testKind().gate("gone").open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(firstGone), ResourceState::Loaded);
  // Loaded alone would not be enough, because a failed load ends in that state too.
  EXPECT_NE(payloadOf(firstGone), nullptr);
}

// Several threads take and drop references at random over a small dependency graph with shared
// dependencies, a cycle and a finish step. Once all is quiet, each Resource must be unloaded with
// no references, and each load matched by one release.
TEST_F(ResourceLoading, ChurnNeverStrandsAResource) {
  testKind().define("c2", R"({"soft":["c0"]})");
  testKind().define("c3", R"({"hard":["c1"]})");
  testKind().define("c4", R"({"soft":["c5"]})");
  testKind().define("c5", R"({"soft":["c4"]})");
  testKind().define("c6", R"({"hard":["c0"],"soft":["c2"]})");
  testKind().define("c7", R"({"soft":[["Test","c3"]]})");
  std::vector<Resource*> pool = {test("c0"), test("c1"), test("c2"), test("c3"),
                                 test("c4"), test("c5"), test("c6"), finishing("c7")};
  std::atomic<bool> churning{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread's index gives each thread the same picks on every run; only the
      // interleaving varies.
      std::mt19937 random(t);
      for (int round = 0; round < 3000; ++round) {
        Resource* resource = pool[random() % pool.size()];
        // Each round takes two references and drops two, so it adds nothing in the end. The count
        // may touch zero in the middle, which lets the second acquire meet a Resource that is
        // loading, queued or being unloaded.
        acquireResourceReference(resource);
        dropResourceReference(resource);
        acquireResourceReference(resource);
        if (random() % 4 == 0) std::this_thread::yield();
        dropResourceReference(resource);
      }
    });
  // The test thread stands in for the game thread meanwhile.
  std::thread finisher([&] {
    while (churning.load()) finishLoadedResources();
  });
  // The finisher keeps running until the churn is over and is joined before settling, so that it
  // no longer runs finish steps beside the settling thread.
  for (std::thread& thread : threads) thread.join();
  churning = false;
  finisher.join();
  ASSERT_TRUE(settleResources());
  for (Resource* resource : pool) {
    EXPECT_EQ(stateOf(resource), ResourceState::Unloaded) << resource->name;
    EXPECT_EQ(test::referencesOf(resource), 0u) << resource->name;
  }
  // Without this, a run that loaded nothing would pass the next check with 0 equal to 0.
  EXPECT_GT(testKind().loads, 0);
  EXPECT_EQ(testKind().loads, testKind().releases);
}

TEST_F(ResourceLoading, ReadinessWaitsForTheFinishStep) {
  Resource* resource = finishing("script");
  acquireResourceReference(resource);
  ASSERT_TRUE(waitFor([&] { return isPendingFinish(resource); }));
  // With every loader idle, the outstanding finish step is the only thing left that can keep
  // readiness false.
  ASSERT_TRUE(waitFor([] { return waitingLoaders.load() == loaderThreads.size(); }));
  EXPECT_FALSE(areResourcesReady());
  EXPECT_EQ(stateOf(resource), ResourceState::Loading);
  finishLoadedResources();
  EXPECT_TRUE(areResourcesReady());
  EXPECT_EQ(stateOf(resource), ResourceState::Loaded);
  EXPECT_EQ(testKind().finishes, 1);
}

TEST_F(ResourceLoading, FinishStepsRunWithNoLockHeld) {
  Resource* first = finishing("first");
  Resource* second = finishing("second");
  // Both flags start at the opposite of the expected value, so the test fails if the finish hook
  // never runs.
  bool readyDuringFinish = true;
  bool secondAppended = false;
  testKind().onFinish = [&](test::TestPayload* payload) {
    // The hook also runs for "second" when the test settles, and must not repeat the wait there.
    if (payload->resource != first) return;
    readyDuringFinish = areResourcesReady();
    // A loader appends to the pending list while this finish step runs.
    acquireResourceReference(second);
    // If the finish step ran with the pending list locked, the loader could not append "second"
    // and this wait would fail.
    secondAppended = waitFor([&] { return isPendingFinish(second); });
  };
  acquireResourceReference(first);
  ASSERT_TRUE(waitFor([&] { return isPendingFinish(first); }));
  finishLoadedResources();
  EXPECT_FALSE(readyDuringFinish);
  EXPECT_TRUE(secondAppended);
  EXPECT_EQ(stateOf(first), ResourceState::Loaded);
  EXPECT_EQ(stateOf(second), ResourceState::Loading);  // waits for the next pass
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(second), ResourceState::Loaded);
}

// The teardown tests call the teardown themselves; the fixture's second call
// does nothing.
TEST_F(ResourceLoading, TeardownFinishesWhatIsStillLoading) {
  Resource* pending = finishing(R"(pending{"soft":[["Test","dep"]]})");
  Resource* dependency = test("dep");
  acquireResourceReference(pending);
  // Both waits fix the starting point: one payload awaits its finish step and the dependency is
  // loaded. The counts checked after the teardown, two loads and two releases, rely on this.
  ASSERT_TRUE(waitFor([&] { return isPendingFinish(pending); }));
  ASSERT_TRUE(waitFor([&] { return stateOf(dependency) == ResourceState::Loaded; }));
  test::CapturedOutput output;
  // The drain publishes the pending payload, which nothing needs any more: its
  // unload releases the dependency and queues it from the draining thread.
  shutdownResourceServices();
  // The test never drops its own reference, yet the teardown unloads the Resource and reports
  // nothing as left open.
  EXPECT_EQ(output.take(), "");
  EXPECT_EQ(testKind().finishes, 1);
  EXPECT_EQ(testKind().loads, 2);
  EXPECT_EQ(testKind().releases, 2);
  EXPECT_TRUE(loaderThreads.empty());
}

TEST_F(ResourceLoading, TeardownReportsWhatIsLeftOpen) {
  // Three Resources that hard-depend on each other in a ring never unload.
  testKind().define("ring1", R"({"hard":["ring2"]})");
  testKind().define("ring2", R"({"hard":[["TestFinish","ring3"]]})");
  testKind().define("ring3", R"({"hard":[["Test","ring1"]]})");
  acquireResourceReference(test("ring1"));
  acquireResourceReference(test("ring2"));
  acquireResourceReference(finishing("ring3"));
  acquireResourceReference(getResource("Nobody", "held"));
  ASSERT_TRUE(settleResources());
  // Clears the log's memory of repeats, so that a message from an earlier test cannot suppress one
  // expected here.
  rotateLogRepeats();
  rotateLogRepeats();
  test::CapturedOutput output;
  shutdownResourceServices();
  // One message each, in map order; the log's repeat rule applies.
  EXPECT_EQ(output.take(),
            "WARNING: Test left open\n(Suppressed a repeated message)\n"
            "WARNING: TestFinish left open\n");
}

}  // namespace
}  // namespace qh
