/*
 * Tests the links by which one resource keeps another loaded, with real loader threads at work. A
 * test writes a resource's soft and hard dependencies as JSON before it first acquires a
 * reference, because the load reads them and makes the links. Acquiring and dropping references
 * then start loads and unloads, which must settle before the results are checked. Where timing
 * matters, a gate or a waitFor first brings the loaders to a known point.
 */
#include "resources/resource_dependency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::isPendingFinish;
using test::payloadOf;
using test::referencesOf;
using test::settleResources;
using test::stateOf;
using test::testKind;
using test::waitFor;

using ResourceDependencies = test::ResourceServicesTest;

// The definition names q twice and the direct call links it a third time. The sets keep q once, so
// the count must stay at 1: an extra count would have no link to give it back.
TEST_F(ResourceDependencies, SameSoftDependencyHoldsOneReference) {
  testKind().define("p", R"({"soft":["q","q"]})");
  Resource* p = test("p");
  Resource* q = test("q");
  acquireResourceReference(p);
  ASSERT_TRUE(settleResources());
  addResourceDependency(p, q);
  EXPECT_EQ(referencesOf(q), 1u);
  EXPECT_EQ(stateOf(q), ResourceState::Loaded);
  std::lock_guard lock(referenceMutex);
  EXPECT_EQ(p->dependencies, std::set<Resource*>{q});
  EXPECT_EQ(q->dependents, std::set<Resource*>{p});
  EXPECT_TRUE(q->hardDependents.empty());
}

// Once the outside reference is dropped, a and b still hold each other, so neither count would
// reach 0 by counting alone. The pair can go only as a group that nothing outside reaches.
TEST_F(ResourceDependencies, MutualDependentsUnloadTogether) {
  testKind().define("a", R"({"soft":["b"]})");
  testKind().define("b", R"({"soft":["a"]})");
  Resource* a = test("a");
  Resource* b = test("b");
  acquireResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Loaded);
  EXPECT_EQ(stateOf(b), ResourceState::Loaded);
  dropResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(b), ResourceState::Unloaded);
  EXPECT_EQ(referencesOf(a), 0u);
  EXPECT_EQ(referencesOf(b), 0u);
  EXPECT_EQ(testKind().releases, 2);
}

TEST_F(ResourceDependencies, HardCycleDoesNotWait) {
  // On itself, and through a ring of two: the loader goes on.
  testKind().define("self", R"({"hard":["self"]})");
  testKind().define("x", R"({"hard":["y"]})");
  testKind().define("y", R"({"hard":["x"]})");
  test::CapturedOutput output;
  acquireResourceReference(test("self"));
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(output.take(), "Cycle detected in hard dependency: [Test] self from [Test] self\n");
  acquireResourceReference(test("x"));
  ASSERT_TRUE(settleResources());
  // The load of x needs y, and y's own need of x closes the ring, so the message names x as the
  // dependency and y as the one asking.
  EXPECT_EQ(output.take(), "Cycle detected in hard dependency: [Test] x from [Test] y\n");
  for (const char* name : {"self", "x", "y"})
    EXPECT_EQ(stateOf(test(name)), ResourceState::Loaded) << name;
}

TEST_F(ResourceDependencies, HardDependencyOnLoadedReturnsAtOnce) {
  Resource* q = test("q");
  acquireResourceReference(q);
  ASSERT_TRUE(settleResources());
  Resource* p = test("p");  // not loaded: only the link is made here
  addHardResourceDependency(p, q);
  std::lock_guard lock(referenceMutex);
  EXPECT_EQ(q->hardDependents, std::set<Resource*>{p});
  EXPECT_EQ(q->referenceCount, 2u);
  // p was never loaded, so no unload of p will remove this link. Sets and count are put back
  // together under the lock, leaving q with the test's own reference.
  q->hardDependents.clear();
  q->dependents.clear();
  p->dependencies.clear();
  --q->referenceCount;
}

// A hard dependency on a kind with a finish step waits until the game thread
// has finished it, also when the link was recorded as soft before.
TEST_F(ResourceDependencies, HardDependencyWaitsForTheFinishStep) {
  testKind().define("hardOnly", R"({"hard":[["TestFinish","q1"]]})");
  testKind().define("softThenHard",
                    R"({"soft":[["TestFinish","q2"]],"hard":[["TestFinish","q2"]]})");
  const std::vector<std::pair<const char*, const char*>> cases = {{"hardOnly", "q1"},
                                                                  {"softThenHard", "q2"}};
  for (const auto& [dependentName, dependencyName] : cases) {
    Resource* p = test(dependentName);
    Resource* q = finishing(dependencyName);
    acquireResourceReference(p);
    ASSERT_TRUE(waitFor([&] { return isPendingFinish(q); })) << dependentName;
    // One loader is held inside p's load and the others are idle: with four threads the count is
    // 3. Only then does Loading show that p really waits for q.
    ASSERT_TRUE(waitFor([] { return waitingLoaders.load() == loaderThreads.size() - 1; }));
    EXPECT_EQ(stateOf(p), ResourceState::Loading) << dependentName;
    finishLoadedResources();
    ASSERT_TRUE(settleResources());
    EXPECT_EQ(stateOf(p), ResourceState::Loaded) << dependentName;
    // In the second case q is both a soft and a hard dependency of p, yet the two share one
    // reference.
    EXPECT_EQ(referencesOf(q), 1u) << dependentName;
    std::lock_guard lock(referenceMutex);
    EXPECT_EQ(q->hardDependents, std::set<Resource*>{p}) << dependentName;
  }
}

TEST_F(ResourceDependencies, HardDependencyOutlivesTheDependentsPayload) {
  testKind().define("user", R"({"hard":["used"]})");
  Resource* user = test("user");
  Resource* used = test("used");
  std::vector<std::string> seenAtRelease;
  // Looks at used at the very moment user's payload is released: the hard dependency must still be
  // loaded then, and its own release must come second.
  testKind().onRelease = [&](test::TestPayload* payload) {
    if (payload->resource == user)
      seenAtRelease.push_back(
          stateOf(used) == ResourceState::Loaded && payloadOf(used) ? "used loaded" : "used gone");
    else
      seenAtRelease.push_back(payload->resource->name + " released");
  };
  acquireResourceReference(user);
  ASSERT_TRUE(settleResources());
  dropResourceReference(user);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(seenAtRelease, (std::vector<std::string>{"used loaded", "used released"}));
  EXPECT_EQ(stateOf(used), ResourceState::Unloaded);
}

TEST_F(ResourceDependencies, DroppingAnUnheldReferenceWarnsAndKeepsCounts) {
  testKind().define("p", R"({"soft":["q"]})");
  Resource* p = test("p");
  Resource* q = test("q");
  acquireResourceReference(p);
  ASSERT_TRUE(settleResources());
  test::CapturedOutput output;
  dropResourceReference(q);  // held only by its dependent
  // The count of 1 belongs to p's soft link, so a drop from outside has nothing to give back and
  // must leave it alone.
  EXPECT_EQ(output.take(), "WARNING: Test res underflow\n");
  EXPECT_EQ(referencesOf(q), 1u);
  dropResourceReference(getResource("Image", "never held"));
  EXPECT_EQ(output.take(), "WARNING: Image res underflow\n");
  EXPECT_EQ(stateOf(q), ResourceState::Loaded);
}

// With a single loader, one blocked load stops the whole queue, so a test can see what is queued
// before it is taken.
class OneLoaderDependencies : public ResourceDependencies {
 protected:
  unsigned loaderCount() const override { return 1; }
};

TEST_F(OneLoaderDependencies, HardDependedResourceStaysOutOfTheUnloadSet) {
  // q keeps p softly, p needs q hard: dropping p's outside reference leaves a
  // group nothing reaches, but q may go only after p.
  testKind().define("p", R"({"hard":["q"]})");
  testKind().define("q", R"({"soft":["p"]})");
  Resource* p = test("p");
  Resource* q = test("q");
  acquireResourceReference(p);
  ASSERT_TRUE(settleResources());
  Resource* blocker = test(R"(blocker{"gate":"busy"})");
  // Keeps the only loader at a closed gate, so the unload that the drop below queues stays in
  // loadQueue.
  acquireResourceReference(blocker);
  ASSERT_TRUE(waitFor([&] { return stateOf(blocker) == ResourceState::Loading; }));
  dropResourceReference(p);
  {
    // Nothing outside reaches p or q any more, but only p may be queued, as q is still its hard
    // dependency. q follows after p has been unloaded.
    std::lock_guard lock(loadQueueMutex);
    EXPECT_EQ(std::vector<Resource*>(loadQueue.begin(), loadQueue.end()),
              std::vector<Resource*>{p});
  }
  testKind().gate("busy").open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(p), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(q), ResourceState::Unloaded);
}

// A Resource whose unload is still releasing its own hard dependencies is
// Unloading; a new holder that arrives then must still get it loaded: a
// reference (the loaders ignore an Unloading Resource) or a hard dependent
// (whose wait sees it fall back to Unloaded).
TEST_F(ResourceDependencies, NewHolderOfAnUnloadingResourceGetsItLoaded) {
  for (const bool hardDependent : {false, true}) {
    const std::string suffix = hardDependent ? "h" : "r";
    // For suffix r this makes {"hard":["base"],"releaseGate":"gone r"}, and p's line makes
    // {"hard":["qr"]}. Each round has its own names and gate, so the gate opened in the first
    // cannot let the second through.
    testKind().define("q" + suffix, R"({"hard":["base"],"releaseGate":"gone )" + suffix + "\"}");
    testKind().define("p" + suffix, R"({"hard":["q)" + suffix + "\"]}");
    Resource* q = test("q" + suffix);
    Resource* p = test("p" + suffix);
    acquireResourceReference(q);
    ASSERT_TRUE(settleResources());
    dropResourceReference(q);
    ASSERT_TRUE(waitFor([&] { return stateOf(q) == ResourceState::Unloading; }));
    if (hardDependent) {
      acquireResourceReference(p);
      // Waits for the link itself, so that the new holder has surely arrived before the gate
      // opens.
      ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(referenceMutex);
        return q->hardDependents.contains(p);
      }));
    } else {
      acquireResourceReference(q);
    }
    testKind().gate("gone " + suffix).open();
    ASSERT_TRUE(settleResources());
    EXPECT_EQ(stateOf(q), ResourceState::Loaded) << suffix;
    EXPECT_NE(payloadOf(q), nullptr) << suffix;
    EXPECT_EQ(stateOf(p), hardDependent ? ResourceState::Loaded : ResourceState::Unloaded);
  }
}

}  // namespace
}  // namespace qh
